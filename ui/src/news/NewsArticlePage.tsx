/** One news article (route "/news/:id"). */
export function NewsArticlePage() {
  return null;
}
