import * as Dialog from "@radix-ui/react-dialog";
import { Component, type ReactNode } from "react";
import styles from "./Dialog.module.css";

export type DialogIconClass = "" | "error" | "warning";

/**
 * Base of every dialog: a title row (icon and title), the contents and a button
 * row. A dialog ends itself by calling `closeDialog` with its output.
 */
export abstract class BaseDialog<P = object, S = object> extends Component<P, S> {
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

  render() {
    const icon = this.getIcon();
    const iconClass = this.getIconClass();
    return (
      <div className={this.scrollsContents() ? `${styles.dialog} ${styles.scrolling}` : styles.dialog}>
        <div className={styles.titleRow}>
          {icon && <span className={iconClass ? `${styles.icon} ${styles[iconClass]}` : styles.icon}>{icon}</span>}
          <Dialog.Title className={styles.title}>{this.getTitle()}</Dialog.Title>
        </div>
        <div className={styles.contents}>{this.getInnerContents()}</div>
        <div className={styles.buttons}>{this.getButtons()}</div>
      </div>
    );
  }
}

export const dialogStyles = styles;
