import { createRef, type ChangeEvent, type KeyboardEvent } from "react";
import { httpStatusOf } from "../api";
import { Button, ButtonColor, MarkupText, Spinner } from "../components";
import { BaseDialog, closeDialog } from "../dialogs";
import i18n from "../i18n";
import { useAuthStore } from "../stores";
import {
  USERNAME_MAX_LENGTH,
  credentialsStepError,
  isAcceptablePassword,
  isWellFormedUsername,
  passwordChecklist,
  usernameStepError,
  type PasswordRule,
} from "./registration";
import styles from "./AccountDialogs.module.css";

/** The availability check runs this long after the last change of the name. */
export const USERNAME_CHECK_DELAY_MS = 500;

const t = (key: string, options: Record<string, unknown> = {}) => i18n.t(key, { ns: "dialogs", ...options });

type Step = "username" | "credentials" | "verify";
const STEPS: readonly Step[] = ["username", "credentials", "verify"];
const PASSWORD_RULES: readonly PasswordRule[] = ["pw_8_chars", "pw_uppercase", "pw_number", "pw_special"];

interface RegisterState {
  step: Step;
  username: string;
  /** The last availability answer, for the name it was asked for. */
  availability: { name: string; exists: boolean } | null;
  /** The name whose availability check is running. */
  checking: string | null;
  error: string | null;
  email: string;
  password: string;
  confirm: string;
  referral: string;
  busy: boolean;
  resending: boolean;
  resent: boolean;
}

/** The three-step registration dialog; closes with "login" or nothing (cancelled or finished). */
export class RegisterDialog extends BaseDialog<object, RegisterState> {
  state: RegisterState = {
    step: "username",
    username: "",
    availability: null,
    checking: null,
    error: null,
    email: "",
    password: "",
    confirm: "",
    referral: "",
    busy: false,
    resending: false,
    resent: false,
  };

  private mounted = false;
  private checkTimer: ReturnType<typeof setTimeout> | undefined;
  private emailField = createRef<HTMLInputElement>();

  componentDidMount() {
    this.mounted = true;
  }

  componentDidUpdate(_: object, previous: RegisterState) {
    if (previous.step !== "credentials" && this.state.step === "credentials") this.emailField.current?.focus();
  }

  componentWillUnmount() {
    this.mounted = false;
    this.cancelCheck();
  }

  private update(state: Partial<RegisterState>) {
    if (this.mounted) this.setState(state as RegisterState);
  }

  private cancelCheck() {
    if (this.checkTimer !== undefined) clearTimeout(this.checkTimer);
    this.checkTimer = undefined;
  }

  getTitle() {
    return t("create_account_heading");
  }

  // --- Step 1: the user name ---------------------------------------------------
  private changeUsername = (e: ChangeEvent<HTMLInputElement>) => {
    const name = e.target.value;
    this.cancelCheck();
    this.setState({ username: name, availability: null, checking: null, error: null });
    if (!isWellFormedUsername(name)) return;
    this.checkTimer = setTimeout(() => {
      this.checkTimer = undefined;
      void this.checkAvailability(name);
    }, USERNAME_CHECK_DELAY_MS);
  };

  private async checkAvailability(name: string) {
    this.update({ checking: name });
    let exists: boolean | undefined;
    try {
      exists = await useAuthStore.getState().checkUsernameExists(name);
    } catch {
      // Unknown availability: the name may go on, the service decides at registration.
    }
    if (!this.mounted) return;
    this.setState((s) => {
      if (s.username !== name) return s.checking === name ? { ...s, checking: null } : s;
      return {
        ...s,
        checking: s.checking === name ? null : s.checking,
        availability: exists === undefined ? null : { name, exists },
      };
    });
  }

  private knownTaken() {
    const { availability, username } = this.state;
    return availability?.name === username && availability.exists;
  }

  private usernameNext = () => {
    const error = usernameStepError(this.state.username, this.knownTaken());
    if (error) {
      this.setState({ error: t(error) });
      return;
    }
    this.setState({ step: "credentials", error: null });
  };

  private renderUsernameStep() {
    const { username, availability, checking, error } = this.state;
    const wellFormed = isWellFormedUsername(username);
    const checkingNow = checking !== null && checking === username;
    const known = availability?.name === username ? availability : null;
    const nextDisabled = username === "" || !wellFormed || this.knownTaken() || checkingNow;
    return (
      <div className={styles.form}>
        <label className={styles.field}>
          <span className={styles.label}>{t("username_label")}</span>
          <input
            className={styles.input}
            name="username"
            autoComplete="username"
            autoFocus
            maxLength={USERNAME_MAX_LENGTH}
            placeholder={t("choose_username")}
            value={username}
            onChange={this.changeUsername}
            onKeyDown={(e) => e.key === "Enter" && !nextDisabled && this.usernameNext()}
          />
        </label>
        <span className={styles.hint}>{t("username_hint")}</span>
        {username !== "" && !wellFormed && <span className={styles.bad}>{t("invalid_chars")}</span>}
        {checkingNow && (
          <span className={styles.checking} data-testid="username-checking">
            <Spinner size={12} /> {t("checking_username")}
          </span>
        )}
        {known && !checkingNow && (
          <span className={known.exists ? styles.bad : styles.ok} data-testid="username-availability">
            {known.exists ? t("username_already_taken") : t("username_available")}
          </span>
        )}
        {error && (
          <p className={styles.error} role="alert">
            {error}
          </p>
        )}
        <Button color={ButtonColor.YELLOW} className={styles.submit} disabled={nextDisabled} onClick={this.usernameNext}>
          {i18n.t("next", { ns: "common" })}
        </Button>
        <div className={styles.switchLine}>
          <span>{t("already_have_account")}</span>
          <button type="button" className={styles.link} onClick={() => closeDialog("login")}>
            {t("sign_in_link")}
          </button>
        </div>
      </div>
    );
  }

  // --- Step 2: e-mail, password and referral code ------------------------------
  private field = (name: "email" | "password" | "confirm" | "referral") => (e: ChangeEvent<HTMLInputElement>) => {
    this.setState({ [name]: e.target.value } as Pick<RegisterState, typeof name>);
  };

  private createAccount = async () => {
    const { username, email, password, confirm, referral, busy } = this.state;
    if (busy) return;
    const error = credentialsStepError(email, password, confirm);
    if (error) {
      this.setState({ error: t(error) });
      return;
    }
    this.setState({ busy: true, error: null });
    try {
      await useAuthStore.getState().register(username, email, password, referral !== "" ? referral : undefined);
      this.update({ busy: false, step: "verify" });
    } catch (e) {
      this.update({ busy: false, error: t(httpStatusOf(e) === 409 ? "username_email_taken" : "registration_failed") });
    }
  };

  private renderCredentialsStep() {
    const { email, password, confirm, referral, busy, error } = this.state;
    const checklist = passwordChecklist(password);
    const createDisabled = busy || email === "" || !isAcceptablePassword(password) || password !== confirm;
    const submitOnEnter = (e: KeyboardEvent<HTMLInputElement>) => {
      if (e.key === "Enter" && !createDisabled) void this.createAccount();
    };
    return (
      <div className={styles.form}>
        <label className={styles.field}>
          <span className={styles.label}>{t("email_label")}</span>
          <input
            ref={this.emailField}
            className={styles.input}
            type="email"
            name="email"
            autoComplete="email"
            placeholder={t("email_placeholder")}
            value={email}
            disabled={busy}
            onChange={this.field("email")}
            onKeyDown={submitOnEnter}
          />
        </label>
        <label className={styles.field}>
          <span className={styles.label}>{t("password_label")}</span>
          <input
            className={styles.input}
            type="password"
            name="password"
            autoComplete="new-password"
            placeholder={t("create_password_placeholder")}
            value={password}
            disabled={busy}
            onChange={this.field("password")}
            onKeyDown={submitOnEnter}
          />
        </label>
        <ul className={styles.checklist} data-testid="password-checklist">
          {PASSWORD_RULES.map((rule) => (
            <li key={rule} className={checklist[rule] ? styles.met : undefined} data-met={checklist[rule]}>
              {checklist[rule] ? "\u2713" : "\u2022"} {t(rule)}
            </li>
          ))}
        </ul>
        <label className={styles.field}>
          <span className={styles.label}>{t("confirm_password_label")}</span>
          <input
            className={styles.input}
            type="password"
            name="confirm"
            autoComplete="new-password"
            placeholder={t("confirm_password_placeholder")}
            value={confirm}
            disabled={busy}
            onChange={this.field("confirm")}
            onKeyDown={submitOnEnter}
          />
        </label>
        <label className={styles.field}>
          <span className={styles.label}>
            {t("referral_label")}
            <span className={styles.optional}>{t("optional")}</span>
          </span>
          <input
            className={styles.input}
            name="referral"
            placeholder={t("referral_placeholder")}
            value={referral}
            disabled={busy}
            onChange={this.field("referral")}
            onKeyDown={submitOnEnter}
          />
        </label>
        {error && (
          <p className={styles.error} role="alert">
            {error}
          </p>
        )}
        <div className={styles.row}>
          <Button color={ButtonColor.GRAY} disabled={busy} onClick={() => this.setState({ step: "username", error: null })}>
            {i18n.t("back", { ns: "common" })}
          </Button>
          <Button color={ButtonColor.YELLOW} disabled={createDisabled} onClick={() => void this.createAccount()}>
            {busy ? (
              <>
                <Spinner size={14} /> {t("creating_account")}
              </>
            ) : (
              t("create_account_heading")
            )}
          </Button>
        </div>
      </div>
    );
  }

  // --- Step 3: check the inbox ----------------------------------------------------
  private resend = async () => {
    if (this.state.resending) return;
    this.setState({ resending: true });
    try {
      await useAuthStore.getState().resendVerification(this.state.email);
      this.update({ resending: false, resent: true });
    } catch {
      this.update({ resending: false });
    }
  };

  private renderVerifyStep() {
    const { email, resending, resent } = this.state;
    return (
      <div className={styles.infoNotice} data-testid="account-created">
        {/* The address is escaped before it goes into the markup text. */}
        <MarkupText i18nKey="account_created" values={{ email }} />
        <span>{t("account_created_hint")}</span>
        {resent ? (
          <span className={styles.sent}>{t("verification_resent")}</span>
        ) : (
          <button type="button" className={styles.link} onClick={this.resend} disabled={resending}>
            {resending ? t("sending") : t("resend_verification")}
          </button>
        )}
      </div>
    );
  }

  getInnerContents() {
    const { step } = this.state;
    const current = STEPS.indexOf(step);
    return (
      <>
        <div className={styles.steps} data-testid="register-steps">
          {STEPS.map((s, i) => (
            <span key={s} className={i <= current ? `${styles.dot} ${styles.dotDone}` : styles.dot} data-done={i <= current} />
          ))}
        </div>
        {step === "username" && this.renderUsernameStep()}
        {step === "credentials" && this.renderCredentialsStep()}
        {step === "verify" && this.renderVerifyStep()}
      </>
    );
  }

  getButtons() {
    return (
      <Button color={ButtonColor.GRAY} compact onClick={() => closeDialog()}>
        {this.state.step === "verify" ? i18n.t("done", { ns: "common" }) : i18n.t("cancel", { ns: "common" })}
      </Button>
    );
  }
}
