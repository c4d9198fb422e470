// The page's side of the native bridge. The launcher injects `window.__VH_IPC__`
// into the top frame before any page script runs; tests and browser previews
// install a fake one with the same shape.

export type UnlistenFn = () => void;

export interface NativeEvent<T> {
  event: string;
  payload: T;
}

export interface IpcBridge {
  /** A named command of the command table: resolves with its JSON result, rejects with its error text. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** One of the shell's own facilities (window, dialog, http, updater, log, ...). */
  shell(facility: string, method: string, args: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a native event; answers the function that ends the subscription. */
  listen(event: string, handler: (payload: unknown) => void): UnlistenFn;
}

declare global {
  interface Window {
    __VH_IPC__?: IpcBridge;
  }
}

export function bridge(): IpcBridge {
  const b = window.__VH_IPC__;
  if (!b) throw new Error("The native bridge is not available");
  return b;
}

/** Calls a native command. Rejects with the command's error text (a string). */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(command, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
}

export function shellCall<T = unknown>(
  facility: string,
  method: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  try {
    return bridge().shell(facility, method, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
}

/** Listens to a native event; resolves with the function that stops listening. */
export async function listen<T>(
  event: string,
  handler: (event: NativeEvent<T>) => void,
): Promise<UnlistenFn> {
  return bridge().listen(event, (payload) => handler({ event, payload: payload as T }));
}
