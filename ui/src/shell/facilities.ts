import { shellCall } from "./ipc";

export type OsType = "Linux" | "Windows_NT" | "Darwin";

export const os = {
  type: () => shellCall<OsType>("os", "type"),
};

export const app = {
  getVersion: () => shellCall<string>("app", "getVersion"),
  getName: () => shellCall<string>("app", "getName"),
};

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
}

export const dialog = {
  /** The folder picker: the chosen path, or null when the user cancelled. */
  open: (options: OpenDialogOptions = {}) => shellCall<string | null>("dialog", "open", { ...options }),
};

export const shell = {
  /** Opens a link with the desktop's default application (only mailto:, tel:, http: and https: links). */
  open: (url: string) => shellCall<void>("shell", "open", { url }),
};

export const processControl = {
  relaunch: () => shellCall<void>("process", "relaunch"),
  exit: (code = 0) => shellCall<void>("process", "exit", { code }),
};

export interface UpdateManifest {
  version: string;
  date: string;
  body: string;
}

export interface UpdateCheck {
  shouldUpdate: boolean;
  manifest?: UpdateManifest;
}

export const updater = {
  checkUpdate: () => shellCall<UpdateCheck>("updater", "check"),
  /** Downloads the update, checks its signature and puts it in place. */
  installUpdate: () => shellCall<void>("updater", "install"),
};

export type LogLevel = "error" | "warn" | "info" | "debug" | "trace";

export interface LogOptions {
  location?: string;
  file?: string;
  line?: number;
  keyValues?: Record<string, string>;
}

function logAt(level: LogLevel) {
  return (message: string, options: LogOptions = {}) =>
    shellCall<void>("log", "write", { level, message, ...options });
}

export const log = {
  error: logAt("error"),
  warn: logAt("warn"),
  info: logAt("info"),
  debug: logAt("debug"),
  trace: logAt("trace"),
};
