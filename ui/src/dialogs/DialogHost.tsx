import * as Dialog from "@radix-ui/react-dialog";
import { createElement } from "react";
import { closeDialog, useDialogStore } from "./dialogStore";
import styles from "./Dialog.module.css";

/** Draws whatever dialog the store holds; placed once, above every page and the title bar. */
export function DialogHost() {
  const open = useDialogStore((s) => s.open);
  const content = useDialogStore((s) => s.content);
  const props = useDialogStore((s) => s.props);

  return (
    <Dialog.Root
      open={open}
      onOpenChange={(next) => {
        // Only Escape gets here: outside presses are refused below.
        if (!next) closeDialog();
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className={styles.overlay} />
        <Dialog.Content
          className={props.wide ? `${styles.panel} ${styles.wide}` : styles.panel}
          aria-describedby={undefined}
          data-dialog-panel=""
          onOpenAutoFocus={(e) => {
            // A dialog read from its start gets the focus where reading begins, not on its first button.
            const start = (e.target as HTMLElement | null)?.querySelector<HTMLElement>("[data-reading-start]");
            if (!start) return;
            e.preventDefault();
            start.focus({ preventScroll: true });
          }}
          onPointerDownOutside={(e) => e.preventDefault()}
          onInteractOutside={(e) => e.preventDefault()}
          onCloseAutoFocus={(e) => {
            // Opened from code, not from a trigger: the focus goes back to the control that was used,
            // unless another dialog has opened meanwhile (it hands the opener on).
            const { open: reopened, opener } = useDialogStore.getState();
            if (reopened) {
              e.preventDefault();
              return;
            }
            if (opener instanceof HTMLElement && opener.isConnected) {
              e.preventDefault();
              opener.focus();
            }
            useDialogStore.setState({ opener: null });
          }}
        >
          {content && createElement(content, props)}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
