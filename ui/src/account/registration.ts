// The rules the registration dialog checks before the service does.

export const USERNAME_MAX_LENGTH = 25;
const USERNAME_RULE = /^[a-zA-Z0-9\-_]+$/;
const PASSWORD_RULE = /^(?=.*[A-Z])(?=.*\d)(?=.*[^A-Za-z0-9]).{8,}$/;

/** Non-empty and made of ASCII letters, digits, hyphens and underscores only. */
export function isWellFormedUsername(name: string): boolean {
  return name !== "" && USERNAME_RULE.test(name);
}

export function isAcceptablePassword(password: string): boolean {
  return PASSWORD_RULE.test(password);
}

export type PasswordRule = "pw_8_chars" | "pw_uppercase" | "pw_number" | "pw_special";

/** The live checklist under the password field, keyed by its texts. */
export function passwordChecklist(password: string): Record<PasswordRule, boolean> {
  return {
    pw_8_chars: password.length >= 8,
    pw_uppercase: /[A-Z]/.test(password),
    pw_number: /\d/.test(password),
    pw_special: /[^A-Za-z0-9]/.test(password),
  };
}

/** The first reason the user-name step refuses to go on (a `dialogs` key), or null. */
export function usernameStepError(name: string, knownTaken: boolean): string | null {
  if (name.length < 1 || name.length > USERNAME_MAX_LENGTH) return "username_length_error";
  if (!isWellFormedUsername(name)) return "username_chars_error";
  if (knownTaken) return "username_taken_error";
  return null;
}

/** The first reason the credentials step refuses to submit (a `dialogs` key), or null. */
export function credentialsStepError(email: string, password: string, confirm: string): string | null {
  if (email === "") return "enter_email_error";
  if (!isAcceptablePassword(password)) return "password_requirements_error";
  if (password !== confirm) return "passwords_no_match";
  return null;
}
