import { useTranslation } from "react-i18next";
import type { ChannelKey } from "../api";
import { officialWebsiteUrl } from "../config";
import { channelBanners, channelIcons } from "./channelImages";
import { GamePage } from "./GamePage";
import { useGameController } from "./GameController";
import { useRelease } from "./releases";

const DISPLAY_KEYS: Readonly<Record<ChannelKey, string>> = {
  stable: "community_edition",
  nightly: "beta_test_client",
  legacy: "legacy_client",
};

function ChannelPage({ channel }: { channel: ChannelKey }) {
  const { t } = useTranslation("launch");
  const { data: release } = useRelease(channel);
  const controller = useGameController(release, channel);
  return (
    <GamePage
      version={controller}
      playName={t(DISPLAY_KEYS[channel])}
      description={t(`${DISPLAY_KEYS[channel]}_desc`)}
      websiteUrl={officialWebsiteUrl}
      icon={channelIcons[channel]}
      banner={channelBanners[channel]}
      channel={channel}
    />
  );
}

/** The channel page of the stable channel (routes "/" and "/qv/stable"). */
export function StableChannelPage() {
  return <ChannelPage channel="stable" />;
}

/** The channel page of the nightly channel (route "/qv/nightly"). */
export function NightlyChannelPage() {
  return <ChannelPage channel="nightly" />;
}

/** The channel page of the legacy channel (route "/qv/legacy"). */
export function LegacyChannelPage() {
  return <ChannelPage channel="legacy" />;
}
