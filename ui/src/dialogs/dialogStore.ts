// At most one modal dialog at a time, and no queue: a dialog opened while another
// one shows is not shown at all, and its caller gets no output.
import type { ComponentType } from "react";
import { create } from "zustand";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type DialogComponent = ComponentType<any>;

/** Properties the host itself reads. */
export interface DialogHostProps {
  /** The wide layout. */
  wide?: boolean;
}

export interface DialogState {
  open: boolean;
  content: DialogComponent | null;
  props: Record<string, unknown> & DialogHostProps;
  /** The value given by the last close; undefined is a dismissal. */
  output: unknown;
  /** What had the keyboard focus when the dialog opened: it gets it back when the dialog closes. */
  opener: Element | null;
}

export const useDialogStore = create<DialogState>()(() => ({
  open: false,
  content: null,
  props: {},
  output: undefined,
  opener: null,
}));

/**
 * The control a new dialog returns the focus to: the focused one. A dialog that
 * opens as another one closes (sign-in handing over to registration) finds the
 * focus still in the closing dialog, or nowhere once its button has gone: the
 * closing dialog's opener then serves.
 */
function openerForNewDialog(): Element | null {
  const active = document.activeElement;
  if (!active || active === document.body || active.closest("[data-dialog-panel]")) return useDialogStore.getState().opener;
  // A menu's item goes with its menu: the menu's button stands in for it.
  const menu = active.closest("[role=menu]");
  if (menu?.id) return document.querySelector(`[aria-controls="${CSS.escape(menu.id)}"]`) ?? active;
  return active;
}

/** Opens a dialog and settles with its output when it closes (at once, with none, if one is open). */
export function openDialog<Output = unknown>(
  component: DialogComponent,
  props: Record<string, unknown> & DialogHostProps = {},
): Promise<Output | undefined> {
  if (useDialogStore.getState().open) return Promise.resolve(undefined);
  useDialogStore.setState({ open: true, content: component, props, output: undefined, opener: openerForNewDialog() });
  return new Promise((resolve) => {
    const unsubscribe = useDialogStore.subscribe((state) => {
      if (state.open) return;
      unsubscribe();
      resolve(state.output as Output | undefined);
    });
  });
}

/** Closes the open dialog with an output (none is a dismissal). */
export function closeDialog(output?: unknown): void {
  useDialogStore.setState({ open: false, output });
}

export function isDialogOpen(): boolean {
  return useDialogStore.getState().open;
}

/** Settles the next time the open dialog closes. */
function nextClose(): Promise<void> {
  return new Promise((resolve) => {
    const unsubscribe = useDialogStore.subscribe((state) => {
      if (state.open) return;
      unsubscribe();
      resolve();
    });
  });
}

/**
 * Opens a dialog once no other one shows, for what the player must see whatever else
 * is on the screen (files the launcher moved, which no later answer names again).
 */
export async function openDialogWhenFree<Output = unknown>(
  component: DialogComponent,
  props: Record<string, unknown> & DialogHostProps = {},
): Promise<Output | undefined> {
  while (isDialogOpen()) await nextClose();
  return openDialog<Output>(component, props);
}
