import type { IpcBridge, UnlistenFn } from "./ipc";

type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

/**
 * An in-page stand-in for the native bridge, for unit tests and browser previews:
 * commands and shell facilities answer from handlers, unknown names reject the way
 * the launcher does, and `emit` delivers events to listeners.
 */
export class FakeBridge implements IpcBridge {
  readonly calls: { kind: "invoke" | "shell"; name: string; args: Record<string, unknown> }[] = [];
  private commands = new Map<string, Handler>();
  private facilities = new Map<string, Handler>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();

  command(name: string, handler: Handler): this {
    this.commands.set(name, handler);
    return this;
  }

  facility(facility: string, method: string, handler: Handler): this {
    this.facilities.set(`${facility}.${method}`, handler);
    return this;
  }

  async invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ kind: "invoke", name: command, args });
    const h = this.commands.get(command);
    if (!h) throw `command ${command} not found`;
    return await h(args);
  }

  async shell(facility: string, method: string, args: Record<string, unknown>): Promise<unknown> {
    const name = `${facility}.${method}`;
    this.calls.push({ kind: "shell", name, args });
    const h = this.facilities.get(name);
    if (!h) return null;
    return await h(args);
  }

  listen(event: string, handler: (payload: unknown) => void): UnlistenFn {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  }

  emit(event: string, payload: unknown): void {
    for (const h of this.listeners.get(event) ?? []) h(payload);
  }

  install(): this {
    window.__VH_IPC__ = this;
    return this;
  }
}
