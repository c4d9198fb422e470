import type { ChannelKey } from "../api";
import bannerImage from "./images/banner.svg";
import nightlyBannerImage from "./images/banner-nightly.svg";
import channelIcon from "./images/channel-icon.svg";
import nightlyChannelIcon from "./images/channel-icon-nightly.svg";

/** One icon per channel: stable and legacy share theirs. */
export const channelIcons: Readonly<Record<ChannelKey, string>> = {
  stable: channelIcon,
  nightly: nightlyChannelIcon,
  legacy: channelIcon,
};

/** One header banner per channel: stable and legacy share theirs. */
export const channelBanners: Readonly<Record<ChannelKey, string>> = {
  stable: bannerImage,
  nightly: nightlyBannerImage,
  legacy: bannerImage,
};
