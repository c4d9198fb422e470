export { NewsArticlePage } from "./NewsArticlePage";
