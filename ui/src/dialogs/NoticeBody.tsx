import { Fragment, type ReactNode } from "react";
import i18n from "../i18n";
import styles from "./NoticeBody.module.css";

/** A list of files in a notice: the sentence that introduces it, then one item per file. */
export interface NoticeList {
  lead: ReactNode;
  items: ReactNode[];
  /** How many more there are than the items shown. */
  more?: number;
}

export interface NoticeBodyProps {
  /** What happened in short and what the player can do: read first. */
  first: ReactNode[];
  lists: NoticeList[];
  /** Lines told as they are, after the lists. */
  rest?: ReactNode[];
}

/**
 * A notice about the player's files: what to do first, then each list of files as a
 * list, each introduced by its sentence.
 */
export function NoticeBody({ first, lists, rest = [] }: NoticeBodyProps) {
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
