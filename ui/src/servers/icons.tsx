import type { SVGProps } from "react";

type IconProps = SVGProps<SVGSVGElement>;

const stroke = {
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 2,
  strokeLinecap: "round",
  strokeLinejoin: "round",
} as const;

/** A drawing pin: pinned servers stay on top. */
export function PinIcon(props: IconProps) {
  return (
    <svg viewBox="0 0 24 24" width={16} height={16} aria-hidden="true" focusable="false" {...stroke} {...props}>
      <path d="M9 3.5h6M10 3.5v6.2L6.5 14h11L14 9.7V3.5M12 14v6.5" />
    </svg>
  );
}

/** A padlock: the server wants a password. */
export function LockIcon(props: IconProps) {
  return (
    <svg viewBox="0 0 24 24" width={16} height={16} focusable="false" role="img" {...stroke} {...props}>
      <rect x="5" y="10.5" width="14" height="10" rx="2" />
      <path d="M8.5 10.5V7.5a3.5 3.5 0 0 1 7 0v3" />
    </svg>
  );
}
