/** The downloads page (route "/queue"): the queue and the download history. */
export function DownloadsPage() {
  return null;
}
