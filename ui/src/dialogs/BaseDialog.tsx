import * as Dialog from "@radix-ui/react-dialog";
import { Component, type ReactNode } from "react";
import styles from "./Dialog.module.css";

export type DialogIconClass = "" | "error" | "warning";

let dialogsMade = 0;

/**
 * Base of every dialog: a title row (icon and title), the contents and a button
 * row. A dialog ends itself by calling `closeDialog` with its output.
 */
export abstract class BaseDialog<P = object, S = object> extends Component<P, S> {
  private readonly titleTextId = `dialog-title-${++dialogsMade}`;

  getTitle(): ReactNode {
    return null;
  }

  getIcon(): ReactNode {
    return null;
  }

  getIconClass(): DialogIconClass {
    return "";
  }

  abstract getInnerContents(): ReactNode;

  abstract getButtons(): ReactNode;

  /**
   * True for a dialog whose contents can be long (a list): the title row and the
   * button row then stay in view and only the contents scroll.
   */
  scrollsContents(): boolean {
    return false;
  }

  /**
   * True for a dialog that is read from its start before anything is pressed (a notice
   * with lists of files): its contents, a region named by the title, take the focus
   * when it opens, so that Enter cannot close it unread. It scrolls its contents.
   */
  readsFromStart(): boolean {
    return false;
  }

  render() {
    const icon = this.getIcon();
    const iconClass = this.getIconClass();
    const reads = this.readsFromStart();
    const reading = reads
      ? { tabIndex: 0, role: "region", "aria-labelledby": this.titleTextId, "data-reading-start": "" }
      : {};
    return (
      <div className={reads || this.scrollsContents() ? `${styles.dialog} ${styles.scrolling}` : styles.dialog}>
        <div className={styles.titleRow}>
          {icon && <span className={iconClass ? `${styles.icon} ${styles[iconClass]}` : styles.icon}>{icon}</span>}
          <Dialog.Title className={styles.title}>
            {reads ? <span id={this.titleTextId}>{this.getTitle()}</span> : this.getTitle()}
          </Dialog.Title>
        </div>
        <div className={styles.contents} {...reading}>
          {this.getInnerContents()}
        </div>
        <div className={styles.buttons}>{this.getButtons()}</div>
      </div>
    );
  }
}

export const dialogStyles = styles;
