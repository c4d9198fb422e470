import { Button, ButtonColor, Spinner } from "../components";
import { BaseDialog, closeDialog } from "../dialogs";
import i18n from "../i18n";
import { useAuthStore } from "../stores";
import { GOLD_LOG_PAGE_SIZE, fetchGoldLog, type GoldLog, type GoldTransaction } from "./playerApi";
import styles from "./AccountDialogs.module.css";

const t = (key: string, options: Record<string, unknown> = {}) => i18n.t(key, { ns: "dialogs", ...options });

/** Tag key and colour of each gold source; any other source is "Other" in grey. */
export const GOLD_SOURCES: Record<number, { key: string; colour: string }> = {
  1: { key: "source_match", colour: "blue" },
  2: { key: "source_achievement", colour: "green" },
  3: { key: "source_daily_quest", colour: "cyan" },
  4: { key: "source_weekly_reward", colour: "orange" },
  5: { key: "source_referral", colour: "purple" },
  6: { key: "source_admin", colour: "red" },
};
const OTHER_SOURCE = { key: "source_other", colour: "grey" };

export function goldSourceOf(sourceType: number): { key: string; colour: string } {
  return GOLD_SOURCES[sourceType] ?? OTHER_SOURCE;
}

export function pageCount(totalCount: number): number {
  return Math.max(1, Math.ceil(totalCount / GOLD_LOG_PAGE_SIZE));
}

const two = (n: number) => String(n).padStart(2, "0");

/** DD/MM/YYYY HH:MM in local time; a text that is no date is shown as it came. */
export function transactionDate(createdAt: string): string {
  const d = new Date(createdAt);
  if (Number.isNaN(d.getTime())) return createdAt;
  return `${two(d.getDate())}/${two(d.getMonth() + 1)}/${d.getFullYear()} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

interface GoldHistoryState {
  rows: GoldTransaction[];
  totalCount: number;
  page: number;
  busy: boolean;
}

/** The signed-in player's gold transactions, 15 to a page. */
export class GoldHistoryDialog extends BaseDialog<object, GoldHistoryState> {
  state: GoldHistoryState = { rows: [], totalCount: 0, page: 1, busy: false };

  private mounted = false;
  /** Pages already fetched, shown at once when they are asked for again. */
  private pages = new Map<number, GoldLog>();

  componentDidMount() {
    this.mounted = true;
    void this.load(1);
  }

  componentWillUnmount() {
    this.mounted = false;
  }

  private async load(page: number) {
    const username = useAuthStore.getState().user?.username;
    if (!username) return;
    const remembered = this.pages.get(page);
    if (remembered) this.show(remembered);
    this.setState({ busy: true });
    try {
      const log = await fetchGoldLog(username, page);
      this.pages.set(log.page, log);
      if (this.mounted) this.show(log);
    } catch {
      if (this.mounted && !remembered) this.setState({ rows: [], totalCount: 0, page });
    } finally {
      if (this.mounted) this.setState({ busy: false });
    }
  }

  private show(log: GoldLog) {
    this.setState({ rows: log.transactions, totalCount: log.totalCount, page: log.page });
  }

  getTitle() {
    return t("gold_history_title");
  }

  scrollsContents() {
    return true;
  }

  render() {
    return (
      <div className={styles.historyFrame}>
        {super.render()}
        <button
          type="button"
          className={styles.closeX}
          aria-label={i18n.t("close", { ns: "common" })}
          data-testid="gold-history-close"
          onClick={() => closeDialog()}
        >
          {"\u2715"}
        </button>
      </div>
    );
  }

  private renderRow(row: GoldTransaction, index: number) {
    const source = goldSourceOf(row.sourceType);
    const detail = row.sourceName || row.eventName;
    return (
      <tr key={`${String(row.id)}-${index}`}>
        <td>
          <span className={row.totalAmount >= 0 ? styles.gain : styles.loss}>
            {row.totalAmount >= 0 ? `+${row.totalAmount}` : String(row.totalAmount)}
          </span>
          {row.boostAmount > 0 && <span className={styles.bonus}>{t("bonus", { amount: row.boostAmount })}</span>}
        </td>
        <td>
          <span className={`${styles.tag} ${styles[`tag_${source.colour}`]}`} data-colour={source.colour}>
            {t(source.key)}
          </span>
          {detail}
        </td>
        <td className={styles.date}>{transactionDate(row.createdAt)}</td>
      </tr>
    );
  }

  getInnerContents() {
    const { rows, busy } = this.state;
    if (busy && rows.length === 0) {
      return (
        <div className={styles.center}>
          <Spinner size={24} />
        </div>
      );
    }
    if (rows.length === 0) return <div className={styles.empty}>{t("no_transactions")}</div>;
    return (
      <div className={busy ? `${styles.tableWrap} ${styles.busy}` : styles.tableWrap} data-busy={busy}>
        <table className={styles.table}>
          <thead>
            <tr>
              <th>{t("amount")}</th>
              <th>{t("source")}</th>
              <th>{t("date")}</th>
            </tr>
          </thead>
          <tbody>{rows.map((row, i) => this.renderRow(row, i))}</tbody>
        </table>
      </div>
    );
  }

  getButtons() {
    const { page, totalCount, busy } = this.state;
    const totalPages = pageCount(totalCount);
    if (totalPages <= 1) return null;
    return (
      <div className={styles.pager} data-testid="gold-pager">
        <Button color={ButtonColor.GRAY} compact disabled={page <= 1 || busy} onClick={() => void this.load(page - 1)}>
          {t("prev")}
        </Button>
        <span>{t("page_indicator", { page, totalPages })}</span>
        <Button color={ButtonColor.GRAY} compact disabled={page >= totalPages || busy} onClick={() => void this.load(page + 1)}>
          {i18n.t("next", { ns: "common" })}
        </Button>
      </div>
    );
  }
}
