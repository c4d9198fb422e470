import { Fragment, type ReactNode } from "react";
import i18n from "../i18n";
import styles from "./NoticeBody.module.css";

/** A list of files in a notice: the sentence that introduces it, one item per file, then what to do about them. */
export interface NoticeList {
  lead: ReactNode;
  items: ReactNode[];
  /** How many more there are than the items shown. */
  more?: number;
  /** What the player can do about these files (and those of the lists just above it that share it). */
  hint?: ReactNode;
}

export interface NoticeBodyProps {
  /** What happened, in short: read before any list. */
  first?: ReactNode[];
  lists: NoticeList[];
  /** Lines told as they are, after the lists. */
  rest?: ReactNode[];
}

/**
 * A notice about the player's files: what happened, then each list of files with
 * the sentence over it and, under it, what to do about those files. Advice never
 * comes before the list it is about, so that it cannot read as covering another one.
 */
export function NoticeBody({ first = [], lists, rest = [] }: NoticeBodyProps) {
  return (
    <div className={styles.body} data-testid="notice-body">
      {first.length > 0 && (
        <p>
          {first.map((sentence, i) => (
            <Fragment key={i}>
              {i > 0 && " "}
              {sentence}
            </Fragment>
          ))}
        </p>
      )}
      {lists.map((list, i) => (
        <div key={i} className={styles.group}>
          <p>{list.lead}</p>
          <ul className={styles.names}>
            {list.items.map((item, j) => (
              <li key={j}>{item}</li>
            ))}
            {list.more !== undefined && list.more > 0 && (
              <li className={styles.more}>{i18n.t("notice_more", { ns: "dialogs", count: list.more })}</li>
            )}
          </ul>
          {list.hint !== undefined && <p data-testid="notice-hint">{list.hint}</p>}
        </div>
      ))}
      {rest.length > 0 && (
        <div className={styles.told} data-testid="notice-told">
          {rest.map((line, i) => (
            <p key={i}>{line}</p>
          ))}
        </div>
      )}
    </div>
  );
}
