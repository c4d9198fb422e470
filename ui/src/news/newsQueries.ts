// The request-cache queries of the news: the index, one article and its author.
import { getJson, newsApiUrl } from "../api";

export interface NewsArticle {
  id: number;
  title: string;
  author: string;
  createdAt?: string;
  content: string;
}

export interface NewsAuthor {
  displayName: string;
}

/** An article stays cached this long after its page was last shown. */
export const ARTICLE_CACHE_MS = 60 * 60 * 1000;

const text = (v: unknown) => (typeof v === "string" ? v : "");

/** The articles of an index answer, in the service's order; records that are no articles are left out. */
export function articlesOf(answer: unknown): NewsArticle[] {
  const items = (answer as { items?: unknown } | null)?.items;
  if (!Array.isArray(items)) return [];
  return items
    .filter((a): a is Record<string, unknown> => typeof a === "object" && a !== null && Number.isInteger(a.id))
    .map((a) => ({
      id: a.id as number,
      title: text(a.title),
      author: text(a.author),
      createdAt: typeof a.createdAt === "string" && a.createdAt !== "" ? a.createdAt : undefined,
      content: text(a.content),
    }));
}

export async function fetchNewsIndex(): Promise<NewsArticle[]> {
  return articlesOf(await getJson(newsApiUrl));
}

export function newsIndexQuery() {
  return { queryKey: ["NewsIndex"], queryFn: fetchNewsIndex };
}

/** The article of a route's id: its decimal value, looked up in the index. */
export function newsArticleQuery(routeId: string) {
  const id = Number.parseInt(routeId, 10);
  return {
    queryKey: ["NewsArticle", id],
    queryFn: async () => {
      const article = (await fetchNewsIndex()).find((a) => a.id === id);
      if (!article) throw new Error(`Article ${Number.isNaN(id) ? routeId : id} not found`);
      return article;
    },
    gcTime: ARTICLE_CACHE_MS,
  };
}

/** Authors have no record of their own on the service: the article's name is all there is. */
export function newsAuthorQuery(name: string) {
  return {
    queryKey: ["NewsAuthor", name],
    queryFn: (): Promise<NewsAuthor> => Promise.resolve({ displayName: name }),
  };
}
