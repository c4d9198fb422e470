import { CachedImage } from "../components";
import { runeLayers } from "./runes";
import styles from "./Account.module.css";

// Every layer covers the whole square, the spinner shown while it loads too.
const LAYER = { position: "absolute", inset: 0, width: "100%", height: "100%" } as const;

export interface RuneImageProps {
  code: number;
  /** Pixels; the image is square. */
  size?: number;
}

/** A rune drawn as its stacked pictures: empty slot, colour, type, passive and active. */
export function RuneImage({ code, size = 56 }: RuneImageProps) {
  return (
    <span className={styles.runeImage} style={{ width: size, height: size }} data-testid="rune-image" data-code={code}>
      {runeLayers(code).map((url) => (
        <CachedImage key={url} cachedSrc={url} alt="" style={LAYER} draggable={false} />
      ))}
    </span>
  );
}
