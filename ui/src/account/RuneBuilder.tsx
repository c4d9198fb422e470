import { Fragment, useState } from "react";
import { useTranslation } from "react-i18next";
import { postJson } from "../api";
import { Button, ButtonColor, CachedImage, Spinner } from "../components";
import { useAuthStore } from "../stores";
import { CoinIcon } from "./icons";
import { itemsApiUrl } from "./itemsStore";
import { RuneImage } from "./RuneImage";
import {
  AFFIX_COLUMNS,
  AFFIX_TABLES,
  RUNE_POINT_BUDGET,
  canPick,
  picksCost,
  runeCode,
  runeIconUrl,
  type Affix,
  type AffixColumn,
  type ItemRecord,
  type RunePicks,
} from "./runes";
import styles from "./Account.module.css";

type Step = "intro" | "builder" | "confirm" | "success";
const STEPS: readonly { step: Step; key: string }[] = [
  { step: "intro", key: "step_introduction" },
  { step: "builder", key: "step_builder" },
  { step: "confirm", key: "step_confirmation" },
  { step: "success", key: "step_success" },
];
const COLUMN_KEYS: Record<AffixColumn, string> = {
  type: "column_type",
  color: "column_color",
  passive: "column_passive",
  active: "column_active",
};

/** The rune of the introduction: the jewel, red, armadillo and lungs pictures add up to it. */
const INTRO_CODE = 3141;
const INTRO_PARTS = ["types/object_jewel.png", "regen/bg_red.png", "armadillo.png", "lungs.png"];
const STAR = "\u2726";

export interface RuneBuilderProps {
  /** Called after a rune was paid for. */
  onGoldChanged: () => void;
}

function StepIndicator({ step }: { step: Step }) {
  const { t } = useTranslation("account");
  const current = STEPS.findIndex((s) => s.step === step);
  return (
    <ol className={styles.stepper} data-testid="builder-steps">
      {STEPS.map((s, i) => (
        <li
          key={s.step}
          className={i < current ? styles.stepDone : i === current ? styles.stepCurrent : styles.stepTodo}
          aria-current={i === current ? "step" : undefined}
        >
          <span className={styles.stepMark}>{i < current ? "\u2714" : i + 1}</span>
          <span>{t(s.key)}</span>
        </li>
      ))}
    </ol>
  );
}

function AffixRow({
  column,
  affix,
  picked,
  enabled,
  onPick,
}: {
  column: AffixColumn;
  affix: Affix;
  picked: boolean;
  enabled: boolean;
  onPick: () => void;
}) {
  const { t } = useTranslation("account");
  return (
    <button
      type="button"
      className={picked ? `${styles.affix} ${styles.affixPicked}` : styles.affix}
      disabled={!enabled}
      aria-pressed={picked}
      data-testid={`affix-${column}-${affix.id}`}
      onClick={onPick}
    >
      <CachedImage cachedSrc={runeIconUrl(affix.thumb)} alt="" className={styles.affixThumb} style={{ width: 32, height: 32 }} />
      <span className={styles.affixText}>
        <span className={styles.affixName}>{t(affix.text)}</span>
        <span className={styles.affixStat}>+ {t(affix.stat)}</span>
      </span>
      <span className={styles.affixCost}>
        {STAR} {affix.cost}
      </span>
    </button>
  );
}

export function RuneBuilder({ onGoldChanged }: RuneBuilderProps) {
  const { t } = useTranslation("account");
  const [step, setStep] = useState<Step>("intro");
  const [picks, setPicks] = useState<RunePicks>({});
  const [busy, setBusy] = useState(false);
  const [created, setCreated] = useState<number | null>(null);

  const left = RUNE_POINT_BUDGET - picksCost(picks);
  const complete = AFFIX_COLUMNS.every((c) => picks[c] !== undefined);

  const toIntro = () => {
    setPicks({});
    setStep("intro");
  };

  const pick = (column: AffixColumn, affix: Affix) =>
    setPicks((p) => ({ ...p, [column]: p[column] === affix.id ? undefined : affix.id }));

  const create = async (random: boolean) => {
    const token = useAuthStore.getState().authToken;
    if (busy || !token) return;
    const body = random
      ? { type: 1, color: 1, passive: 1, active: 1, isRandom: true }
      : { type: picks.type, color: picks.color, passive: picks.passive, active: picks.active, isRandom: false };
    setBusy(true);
    try {
      const rune = await postJson<ItemRecord>(`${itemsApiUrl}/generate`, body, { Authorization: `Bearer ${token}` });
      setCreated(runeCode(Number(rune.type), Number(rune.color), Number(rune.passive), Number(rune.active)));
      setStep("success");
      onGoldChanged();
    } catch {
      // The service keeps its reasons (gold, rules) to itself here; the step stays.
    } finally {
      setBusy(false);
    }
  };

  let body;
  if (step === "intro") {
    body = (
      <div className={styles.intro}>
        <p className={styles.lead}>{t("builder_intro")}</p>
        <div className={styles.equation} data-testid="intro-equation">
          {INTRO_PARTS.map((part, i) => (
            <Fragment key={part}>
              {i > 0 && <span className={styles.operator}>+</span>}
              <span className={styles.part}>
                <CachedImage cachedSrc={runeIconUrl(part)} alt="" style={{ width: 56, height: 56 }} />
              </span>
            </Fragment>
          ))}
          <span className={styles.operator}>=</span>
          <RuneImage code={INTRO_CODE} size={80} />
        </div>
        <p className={styles.hint}>
          {t("builder_hint_spend")} <CoinIcon /> {t("builder_hint_gold_craft")} <CoinIcon /> {t("builder_hint_gold_random")}
        </p>
        <div className={styles.actions}>
          <Button color={ButtonColor.YELLOW} onClick={() => setStep("builder")}>
            {t("create_new_item")}
          </Button>
          <Button color={ButtonColor.BLUE} disabled={busy} onClick={() => void create(true)}>
            {busy ? <Spinner size={16} /> : t("randomize_item")}
          </Button>
        </div>
      </div>
    );
  } else if (step === "builder") {
    body = (
      <div className={styles.builder}>
        <div className={styles.points} data-testid="points-left">
          <span className={styles.star}>{STAR}</span> {t("points_left", { left, max: RUNE_POINT_BUDGET })}
        </div>
        <div className={styles.columns}>
          {AFFIX_COLUMNS.map((column) => (
            <div key={column} className={styles.column}>
              <h2 className={styles.columnTitle}>{t(COLUMN_KEYS[column])}</h2>
              {AFFIX_TABLES[column].map((affix) => {
                const picked = picks[column] === affix.id;
                return (
                  <AffixRow
                    key={affix.id}
                    column={column}
                    affix={affix}
                    picked={picked}
                    enabled={picked || canPick(picks, column, affix)}
                    onPick={() => pick(column, affix)}
                  />
                );
              })}
            </div>
          ))}
        </div>
        <div className={styles.actions}>
          <Button color={ButtonColor.GRAY} onClick={toIntro}>
            {t("previous")}
          </Button>
          <Button color={ButtonColor.YELLOW} disabled={!complete || left < 0} onClick={() => setStep("confirm")}>
            {t("next_step")}
          </Button>
        </div>
      </div>
    );
  } else if (step === "confirm") {
    const code = runeCode(picks.type ?? 0, picks.color ?? 0, picks.passive ?? 0, picks.active ?? 0);
    body = (
      <div className={styles.confirm}>
        <p className={styles.lead}>{t("confirm_rune")}</p>
        <RuneImage code={code} size={160} />
        <div className={styles.actions}>
          <Button color={ButtonColor.GRAY} disabled={busy} onClick={() => setStep("builder")}>
            {t("previous")}
          </Button>
          <Button color={ButtonColor.YELLOW} disabled={busy} onClick={() => void create(false)}>
            {busy ? <Spinner size={16} /> : t("create")}
          </Button>
        </div>
      </div>
    );
  } else {
    body = (
      <div className={styles.confirm}>
        <p className={styles.lead}>{t("rune_created")}</p>
        {created !== null && <RuneImage code={created} size={160} />}
        <div className={styles.actions}>
          <Button color={ButtonColor.YELLOW} onClick={toIntro}>
            {t("create_new_rune")}
          </Button>
        </div>
      </div>
    );
  }

  return (
    <section className={styles.panel} data-testid="rune-builder" data-step={step}>
      <StepIndicator step={step} />
      {body}
    </section>
  );
}
