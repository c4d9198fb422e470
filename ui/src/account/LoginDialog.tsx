import type { ChangeEvent, FormEvent, KeyboardEvent } from "react";
import { siteUrl } from "../api";
import { Button, ButtonColor, Spinner } from "../components";
import { BaseDialog, closeDialog } from "../dialogs";
import i18n from "../i18n";
import { shell } from "../shell";
import { useAuthStore } from "../stores";
import { banEndText, signInFailureOf } from "./signInErrors";
import styles from "./AccountDialogs.module.css";

/** The service's page for a forgotten password, opened in the desktop's browser. */
export const forgotPasswordUrl = `${siteUrl}/forgot-password`;

const t = (key: string, options: Record<string, unknown> = {}) => i18n.t(key, { ns: "dialogs", ...options });

interface LoginState {
  email: string;
  password: string;
  busy: boolean;
  error: string | null;
  ban: { reason: string; until?: string } | null;
  /** The address that is not verified yet; the form gives way to the verification notice. */
  unverifiedEmail: string | null;
  resending: boolean;
  resent: boolean;
}

/** The sign-in dialog; closes with "success", "register" or nothing (cancelled). */
export class LoginDialog extends BaseDialog<object, LoginState> {
  state: LoginState = {
    email: "",
    password: "",
    busy: false,
    error: null,
    ban: null,
    unverifiedEmail: null,
    resending: false,
    resent: false,
  };

  private mounted = false;

  componentDidMount() {
    this.mounted = true;
  }

  componentWillUnmount() {
    this.mounted = false;
  }

  private update(state: Partial<LoginState>) {
    if (this.mounted) this.setState(state as LoginState);
  }

  getTitle() {
    return t("sign_in_heading");
  }

  private change = (field: "email" | "password") => (e: ChangeEvent<HTMLInputElement>) => {
    this.setState({ [field]: e.target.value, error: null } as Pick<LoginState, "email" | "password" | "error">);
  };

  private submit = async (e?: FormEvent) => {
    e?.preventDefault();
    const { email, password, busy } = this.state;
    if (busy) return;
    if (email === "" || password === "") {
      this.setState({ error: t("enter_email_password") });
      return;
    }
    this.setState({ busy: true, error: null, ban: null });
    try {
      await useAuthStore.getState().login(email, password);
      this.update({ busy: false });
      closeDialog("success");
    } catch (error) {
      const failure = signInFailureOf(error);
      switch (failure.kind) {
        case "banned":
          this.update({ busy: false, ban: { reason: failure.reason, until: failure.until } });
          break;
        case "email_not_verified":
          this.update({ busy: false, unverifiedEmail: email, resent: false });
          break;
        default:
          this.update({ busy: false, error: t(failure.kind) });
      }
    }
  };

  private submitOnEnter = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") void this.submit(e);
  };

  private resend = async () => {
    const email = this.state.unverifiedEmail;
    if (email === null || this.state.resending) return;
    this.setState({ resending: true });
    try {
      await useAuthStore.getState().resendVerification(email);
      this.update({ resending: false, resent: true });
    } catch {
      this.update({ resending: false });
    }
  };

  private forgotPassword = () => {
    shell.open(forgotPasswordUrl).catch(() => {});
  };

  private renderVerification() {
    const { resending, resent } = this.state;
    return (
      <div className={styles.infoNotice} data-testid="verification-notice">
        <span>{t("email_not_verified")}</span>
        {resent ? (
          <span className={styles.sent}>{t("verification_sent")}</span>
        ) : (
          <button type="button" className={styles.link} onClick={this.resend} disabled={resending}>
            {resending ? t("sending") : t("resend_verification")}
          </button>
        )}
      </div>
    );
  }

  private renderForm() {
    const { email, password, busy, error } = this.state;
    return (
      <form className={styles.form} onSubmit={this.submit} noValidate>
        <label className={styles.field}>
          <span className={styles.label}>{t("email_label")}</span>
          <input
            className={styles.input}
            type="email"
            name="email"
            autoComplete="email"
            autoFocus
            placeholder={t("email_placeholder")}
            value={email}
            disabled={busy}
            onChange={this.change("email")}
            onKeyDown={this.submitOnEnter}
          />
        </label>
        <label className={styles.field}>
          <span className={styles.label}>{t("password_label")}</span>
          <input
            className={styles.input}
            type="password"
            name="password"
            autoComplete="current-password"
            placeholder={t("password_placeholder")}
            value={password}
            disabled={busy}
            onChange={this.change("password")}
            onKeyDown={this.submitOnEnter}
          />
        </label>
        {error && (
          <p className={styles.error} role="alert">
            {error}
          </p>
        )}
        <Button
          color={ButtonColor.YELLOW}
          className={styles.submit}
          disabled={busy || email === "" || password === ""}
          onClick={() => void this.submit()}
        >
          {busy ? (
            <>
              <Spinner size={14} /> {t("signing_in")}
            </>
          ) : (
            t("sign_in_heading")
          )}
        </Button>
        <div className={styles.links}>
          <button type="button" className={styles.link} onClick={this.forgotPassword}>
            {t("forgot_password")}
          </button>
          <button type="button" className={styles.link} onClick={() => closeDialog("register")}>
            {t("create_account_link")}
          </button>
        </div>
      </form>
    );
  }

  getInnerContents() {
    const { ban, unverifiedEmail } = this.state;
    return (
      <>
        {ban && (
          <div className={styles.notice} role="alert" data-testid="ban-notice">
            <strong>{t("banned_heading")}</strong>
            <span>{t("ban_reason", { reason: ban.reason })}</span>
            {ban.until !== undefined && <span>{t("ban_until", { date: banEndText(ban.until) })}</span>}
          </div>
        )}
        {unverifiedEmail !== null ? this.renderVerification() : this.renderForm()}
      </>
    );
  }

  getButtons() {
    return (
      <Button color={ButtonColor.GRAY} compact onClick={() => closeDialog()}>
        {i18n.t("cancel", { ns: "common" })}
      </Button>
    );
  }
}
