import { useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { requestErrorText } from "./errorText";
import { NewsCard } from "./NewsCard";
import { newsIndexQuery } from "./newsQueries";
import styles from "./News.module.css";

/** Cards added by each press of "Load More...". */
const MORE = 4;

/** The news tab: the first articles as cards, more on request. */
export function NewsList({ startingEntries }: { startingEntries?: number }) {
  const { t } = useTranslation("common");
  const [count, setCount] = useState(startingEntries || 4);
  const index = useQuery(newsIndexQuery());

  if (index.isPending) return <div className={styles.state}>{t("loading")}</div>;
  if (index.isError) return <div className={styles.state}>{t("error_occurred", { error: requestErrorText(index.error) })}</div>;

  const articles = index.data;
  if (articles.length === 0) {
    return (
      <div className={styles.state} data-testid="news-empty">
        {t("no_news")}
      </div>
    );
  }
  return (
    <div className={styles.list} data-testid="news-list">
      <div className={styles.cards}>
        {articles.slice(0, count).map((article) => (
          <NewsCard key={article.id} article={article} />
        ))}
      </div>
      {articles.length > count && (
        <button type="button" className={styles.loadMore} data-testid="news-load-more" onClick={() => setCount((c) => c + MORE)}>
          {t("load_more")}
        </button>
      )}
    </div>
  );
}
