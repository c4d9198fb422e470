import { useEffect, useRef, useState, type ReactNode } from "react";
import { ChevronDownIcon } from "../components";
import styles from "./Matches.module.css";

/** A filter button that opens a panel below it; a click elsewhere or Escape closes it. */
export function FilterDropdown({
  label,
  value,
  active,
  children,
  testId,
}: {
  label: string;
  value: string;
  /** Something is selected: the button is highlighted. */
  active: boolean;
  children: ReactNode;
  testId?: string;
}) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const outside = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    const escape = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", outside);
    document.addEventListener("keydown", escape);
    return () => {
      document.removeEventListener("mousedown", outside);
      document.removeEventListener("keydown", escape);
    };
  }, [open]);

  return (
    <div className={styles.dropdown} ref={root} data-testid={testId}>
      <button
        type="button"
        className={active ? `${styles.filterButton} ${styles.filterActive}` : styles.filterButton}
        aria-haspopup="true"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <span className={styles.filterLabel}>{label}</span>
        <span className={styles.filterValue}>{value}</span>
        <ChevronDownIcon width={14} height={14} />
      </button>
      {open && <div className={styles.dropdownPanel}>{children}</div>}
    </div>
  );
}

/** One tickable name of a filter's list. */
export function FilterOption({ name, checked, onToggle }: { name: string; checked: boolean; onToggle: () => void }) {
  return (
    <label className={styles.option}>
      <input type="checkbox" checked={checked} onChange={onToggle} />
      <span>{name}</span>
    </label>
  );
}
