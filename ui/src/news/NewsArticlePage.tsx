import { useQuery } from "@tanstack/react-query";
import { marked } from "marked";
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate, useParams } from "react-router-dom";
import { BackIcon, ClockIcon, bannerImageFor, officialBadgeImage } from "../components";
import adminAvatar from "./avatars/admin.svg";
import { requestErrorText } from "./errorText";
import { NewsBadge } from "./NewsBadge";
import { newsArticleQuery, newsAuthorQuery, type NewsArticle, type NewsAuthor } from "./newsQueries";
import { relativeTime } from "./relativeTime";
import { SanitizedHtml } from "./SanitizedHtml";
import styles from "./News.module.css";

/** The built-in author avatars, by avatar name. */
const AVATARS: Record<string, string> = { "Admin.webp": adminAvatar };

function AuthorBlock({ author }: { author: NewsAuthor & { avatar?: string; role?: string } }) {
  const named = author.avatar ? AVATARS[author.avatar] : undefined;
  const [failed, setFailed] = useState(false);
  return (
    <div className={styles.author} data-testid="article-author">
      <img
        className={styles.avatar}
        src={named && !failed ? named : officialBadgeImage}
        alt=""
        width={48}
        height={48}
        onError={() => setFailed(true)}
      />
      <span className={styles.authorText}>
        <span className={styles.authorName}>{author.displayName}</span>
        <span className={styles.role}>{author.role ?? ""}</span>
      </span>
    </div>
  );
}

function Article({ article }: { article: NewsArticle }) {
  const { t } = useTranslation("common");
  const navigate = useNavigate();
  const author = useQuery(newsAuthorQuery(article.author));
  const banner = bannerImageFor(article.id);
  const when = relativeTime(article.createdAt);
  // marked's defaults, synchronously; SanitizedHtml makes the result safe.
  const html = useMemo(() => marked.parse(article.content, { async: false }), [article.content]);

  return (
    <div
      className={styles.articlePage}
      style={{ "--article-tint": banner.color } as React.CSSProperties}
      data-testid="news-article"
    >
      <div className={styles.articleBanner} style={{ backgroundImage: `url("${banner.image}")` }} />
      <div className={styles.articleInner}>
        <header className={styles.articleHeader}>
          <button type="button" className={styles.back} onClick={() => navigate(-1)}>
            <BackIcon width={16} height={16} />
            {t("return")}
          </button>
          <NewsBadge badgeType="update" />
          <h1 className={styles.articleTitle}>{article.title}</h1>
        </header>
        <div className={styles.infoRow}>
          <div className={styles.authors}>{author.data && <AuthorBlock author={author.data} />}</div>
          {when && (
            <span className={styles.when} data-testid="news-when">
              <ClockIcon width={14} height={14} />
              {when}
            </span>
          )}
        </div>
        <SanitizedHtml dirtyHTML={html} />
      </div>
    </div>
  );
}

/** One news article (route "/news/:id"). */
export function NewsArticlePage() {
  const { id } = useParams();
  if (id === undefined) return null;
  return <ArticleById routeId={id} />;
}

function ArticleById({ routeId }: { routeId: string }) {
  const { t } = useTranslation("common");
  const article = useQuery(newsArticleQuery(routeId));
  if (article.isError) {
    return <div className={styles.pageState}>{t("error_occurred", { error: requestErrorText(article.error) })}</div>;
  }
  if (!article.data) return <div className={styles.pageState}>{t("loading")}</div>;
  return <Article article={article.data} />;
}
