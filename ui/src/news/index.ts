export { NewsArticlePage } from "./NewsArticlePage";
export { NewsBadge } from "./NewsBadge";
export { NewsCard } from "./NewsCard";
export { NewsList } from "./NewsList";
export { SanitizedHtml, sanitizeHtml } from "./SanitizedHtml";
