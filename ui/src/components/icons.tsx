// The icon set: small SVG drawings in the current text colour. Each has a natural
// size that the caller may override with width and height.
import type { ReactNode, SVGProps } from "react";
import badge from "../theme/images/badge.svg";

export type IconProps = SVGProps<SVGSVGElement>;

type Kind = "stroke" | "fill";

function makeIcon(name: string, body: ReactNode, size = 16, kind: Kind = "stroke", viewBox = "0 0 24 24") {
  const paint =
    kind === "stroke"
      ? { fill: "none", stroke: "currentColor", strokeWidth: 2, strokeLinecap: "round", strokeLinejoin: "round" }
      : { fill: "currentColor" };
  function Icon(props: IconProps) {
    return (
      <svg
        xmlns="http://www.w3.org/2000/svg"
        viewBox={viewBox}
        width={size}
        height={size}
        aria-hidden="true"
        focusable="false"
        {...(paint as SVGProps<SVGSVGElement>)}
        {...props}
      >
        {body}
      </svg>
    );
  }
  Icon.displayName = name;
  return Icon;
}

export const CheckIcon = makeIcon("CheckIcon", <path d="M4 12.5l5 5L20 6.5" />);
export const CloseIcon = makeIcon("CloseIcon", <path d="M6 6l12 12M18 6L6 18" />, 14);
export const CalendarIcon = makeIcon(
  "CalendarIcon",
  <>
    <rect x="3.5" y="5" width="17" height="15.5" rx="2" />
    <path d="M3.5 10h17M8 3v4M16 3v4" />
  </>,
);
export const ChatLogoIcon = makeIcon(
  "ChatLogoIcon",
  <path d="M4 4h16a1 1 0 0 1 1 1v11a1 1 0 0 1-1 1H10l-5 4v-4H4a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1zm4.5 6.5a1.5 1.5 0 1 0 0 .01zm7 0a1.5 1.5 0 1 0 0 .01z" />,
  18,
  "fill",
);
export const CodeHostLogoIcon = makeIcon(
  "CodeHostLogoIcon",
  <>
    <circle cx="12" cy="12" r="9.5" />
    <path d="M9.5 9L6.5 12l3 3M14.5 9l3 3-3 3" />
  </>,
  18,
);
export const InfoIcon = makeIcon(
  "InfoIcon",
  <>
    <circle cx="12" cy="12" r="9.5" />
    <path d="M12 11v6M12 7.5v.01" />
  </>,
);
export const ExternalLinkIcon = makeIcon(
  "ExternalLinkIcon",
  <path d="M14 4h6v6M20 4l-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5" />,
  14,
);
export const MinimiseIcon = makeIcon("MinimiseIcon", <path d="M5 12h14" />, 14);
export const DownloadIcon = makeIcon("DownloadIcon", <path d="M12 4v11M7 10.5l5 5 5-5M5 20h14" />);
export const ListIcon = makeIcon("ListIcon", <path d="M9 6h11M9 12h11M9 18h11M4.5 6h.01M4.5 12h.01M4.5 18h.01" />);
export const GearIcon = makeIcon(
  "GearIcon",
  <>
    <circle cx="12" cy="12" r="3" />
    <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" />
  </>,
  14,
);
export const ClockIcon = makeIcon(
  "ClockIcon",
  <>
    <circle cx="12" cy="12" r="9.5" />
    <path d="M12 7v5l3 2" />
  </>,
);
export const RefreshIcon = makeIcon("RefreshIcon", <path d="M20 11a8 8 0 1 0-2.3 5.7M20 4v7h-7" />);
export const UpdateIcon = makeIcon("UpdateIcon", <path d="M12 20V8M7 12.5l5-5 5 5M5 4h14" />);
export const FolderIcon = makeIcon(
  "FolderIcon",
  <path d="M3 6.5A1.5 1.5 0 0 1 4.5 5h4.6l2 2.5h8.4A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z" />,
);
export const BackIcon = makeIcon("BackIcon", <path d="M15 5l-7 7 7 7" />);
export const FileIcon = makeIcon(
  "FileIcon",
  <path d="M14 3H6.5A1.5 1.5 0 0 0 5 4.5v15A1.5 1.5 0 0 0 6.5 21h11a1.5 1.5 0 0 0 1.5-1.5V8zM14 3v5h5" />,
);
export const WarningIcon = makeIcon(
  "WarningIcon",
  <>
    <path d="M10.3 3.9L2.4 17.5A2 2 0 0 0 4.1 20.5h15.8a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z" />
    <path d="M12 9.5v4M12 17v.01" />
  </>,
);
export const ChevronDownIcon = makeIcon("ChevronDownIcon", <path d="M6 9l6 6 6-6" />);
export const PlayIcon = makeIcon("PlayIcon", <path d="M7 4.5v15a.8.8 0 0 0 1.2.7l12-7.5a.8.8 0 0 0 0-1.4l-12-7.5A.8.8 0 0 0 7 4.5z" />, 16, "fill");
export const TrashIcon = makeIcon(
  "TrashIcon",
  <path d="M4 7h16M9.5 7V4.5h5V7M6.5 7l1 13h9l1-13M10 11v5.5M14 11v5.5" />,
);
export const ErrorIcon = makeIcon(
  "ErrorIcon",
  <>
    <circle cx="12" cy="12" r="9.5" />
    <path d="M9 9l6 6M15 9l-6 6" />
  </>,
);
export const UpdateCircleIcon = makeIcon(
  "UpdateCircleIcon",
  <>
    <circle cx="12" cy="12" r="9.5" />
    <path d="M12 16.5v-9M8.5 11L12 7.5l3.5 3.5" />
  </>,
);
export const PuzzleIcon = makeIcon(
  "PuzzleIcon",
  <path d="M10 3.5a2 2 0 0 1 4 0V5h4a1 1 0 0 1 1 1v4h-1.5a2 2 0 0 0 0 4H19v4a1 1 0 0 1-1 1h-4v-1.5a2 2 0 0 0-4 0V19H6a1 1 0 0 1-1-1v-4h1.5a2 2 0 0 0 0-4H5V6a1 1 0 0 1 1-1h4z" />,
);

/** The game's badge, shown in the title bar and beside official entries. */
export const officialBadgeImage: string = badge;
