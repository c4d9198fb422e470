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
}

export const useDialogStore = create<DialogState>()(() => ({
  open: false,
  content: null,
  props: {},
  output: undefined,
}));

/** Opens a dialog and settles with its output when it closes (at once, with none, if one is open). */
export function openDialog<Output = unknown>(
  component: DialogComponent,
  props: Record<string, unknown> & DialogHostProps = {},
): Promise<Output | undefined> {
  if (useDialogStore.getState().open) return Promise.resolve(undefined);
  useDialogStore.setState({ open: true, content: component, props, output: undefined });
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
