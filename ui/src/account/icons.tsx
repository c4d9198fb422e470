import type { SVGProps } from "react";

/** The gold coin shown beside balances and prices. */
export function CoinIcon({ width = 14, height = 14, ...props }: SVGProps<SVGSVGElement>) {
  return (
    <svg viewBox="0 0 16 16" width={width} height={height} aria-hidden="true" {...props}>
      <circle cx="8" cy="8" r="7" fill="#f5b921" />
      <circle cx="8" cy="8" r="5.2" fill="#ffd451" stroke="#c98a0c" strokeWidth="1" />
      <path d="M8 4.8v6.4M6.3 6.3h2.6a1.1 1.1 0 0 1 0 2.2H7.1a1.1 1.1 0 0 0 0 2.2h2.6" stroke="#a86f05" strokeWidth="1" fill="none" />
    </svg>
  );
}

/** The star of achievement points. */
export function StarIcon({ width = 14, height = 14, ...props }: SVGProps<SVGSVGElement>) {
  return (
    <svg viewBox="0 0 16 16" width={width} height={height} aria-hidden="true" {...props}>
      <path d="M8 1.3l2 4.2 4.6.6-3.4 3.2.9 4.6L8 11.6l-4.1 2.3.9-4.6L1.4 6.1 6 5.5z" fill="#7fd3ff" />
    </svg>
  );
}
