import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { Link } from "react-router-dom";
import { ClockIcon, bannerImageFor, officialBadgeImage } from "../components";
import { NewsBadge } from "./NewsBadge";
import { newsAuthorQuery, type NewsArticle } from "./newsQueries";
import { relativeTime } from "./relativeTime";
import styles from "./News.module.css";

/** One article of the news tab; the whole card opens the article. */
export function NewsCard({ article }: { article: NewsArticle }) {
  const { t } = useTranslation("news");
  const author = useQuery(newsAuthorQuery(article.author));
  const authors = [author.data].filter((a) => a !== undefined).map((a) => a.displayName);
  const banner = bannerImageFor(article.id);
  const when = relativeTime(article.createdAt);
  return (
    <Link to={`/news/${article.id}`} className={styles.card} data-testid={`news-card-${article.id}`}>
      <span className={styles.cardBanner} style={{ backgroundImage: `url("${banner.image}")` }} />
      <span className={styles.cardShade} />
      <span className={styles.cardTop}>
        <NewsBadge badgeType="update" />
        {when && (
          <span className={styles.when} data-testid="news-when">
            <ClockIcon width={13} height={13} />
            {when}
          </span>
        )}
      </span>
      <span className={styles.cardBottom}>
        <span className={styles.cardTitle}>{article.title}</span>
        <span className={styles.byline}>
          <img src={officialBadgeImage} alt="" className={styles.officialBadge} />
          {t("by_author", { author: authors.join(", ") })}
        </span>
      </span>
    </Link>
  );
}
