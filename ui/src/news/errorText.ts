/** A failed request as the news screens show it: an error object reads "Error: " and its message. */
export function requestErrorText(error: unknown): string {
  return error instanceof Error ? `Error: ${error.message}` : String(error);
}
