export { invoke, listen, shellCall, bridge } from "./ipc";
export type { IpcBridge, NativeEvent, UnlistenFn } from "./ipc";
export { appWindow } from "./window";
export { app, dialog, log, os, processControl, shell, updater } from "./facilities";
export type { LogLevel, LogOptions, OpenDialogOptions, OsType, UpdateCheck, UpdateManifest } from "./facilities";
export { fetch, fetchBinary } from "./http";
export type { HttpOptions, HttpResponse } from "./http";
