import type { CSSProperties, ImgHTMLAttributes } from "react";
import { useCachedImage } from "./imageCache";
import { Spinner } from "./Spinner";

export interface CachedImageProps extends Omit<ImgHTMLAttributes<HTMLImageElement>, "src"> {
  /** The remote image URL. */
  cachedSrc?: string | null;
  fallbackSrc?: string;
  style?: CSSProperties;
}

export function CachedImage({ cachedSrc, fallbackSrc, style, ...img }: CachedImageProps) {
  const { src, isLoading } = useCachedImage(cachedSrc, fallbackSrc);
  if (isLoading) {
    return (
      <div
        style={{
          width: "100%",
          height: "100%",
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          ...style,
        }}
      >
        <Spinner size={24} color="rgba(255, 255, 255, 0.3)" />
      </div>
    );
  }
  if (!src) return null;
  return <img {...img} src={src} style={style} />;
}
