import banner1 from "./banners/banner-1.svg";
import banner2 from "./banners/banner-2.svg";
import banner3 from "./banners/banner-3.svg";
import banner4 from "./banners/banner-4.svg";
import banner5 from "./banners/banner-5.svg";
import banner6 from "./banners/banner-6.svg";

export interface BannerImage {
  image: string;
  /** Tint colour as an "r, g, b" text, for rgba(...). */
  color: string;
}

/** The six built-in banners, numbered 1 to 6 (index 0 is banner 1). */
export const bannerImages: readonly BannerImage[] = [
  { image: banner1, color: "174, 140, 40" },
  { image: banner2, color: "47, 117, 67" },
  { image: banner3, color: "88, 72, 27" },
  { image: banner4, color: "54, 74, 138" },
  { image: banner5, color: "154, 63, 16" },
  { image: banner6, color: "169, 101, 11" },
];

/** Banner for a numeric id: ids cycle through the six banners (7 is banner 1 again). */
export function bannerImageFor(id: number | string): BannerImage {
  const n = Math.floor(Number(id));
  const whole = Number.isFinite(n) ? n : 1;
  const index = (((whole - 1) % 6) + 6) % 6;
  return bannerImages[index];
}
