export { ChangelogPage } from "./ChangelogPage";
export { changelogQuery, fetchChangelog, looksLikeHtml } from "./changelog";
export { channelBanners, channelIcons } from "./channelImages";
export { LegacyChannelPage, NightlyChannelPage, StableChannelPage } from "./ChannelPages";
export { releaseInfoCache, type ReleaseInfo } from "./controller/context";
export { GameController, useGameController } from "./GameController";
export type { GameControllerResult } from "./GameController";
export { GamePage } from "./GamePage";
export { GameState, gameStateKey, useGameState, useGameStateStore } from "./gameState";
export { outdatedModsGate } from "./outdatedModsGate";
export { PlayButton, playButtonRow } from "./PlayButton";
export {
  CHANNEL_KEYS,
  channelChangelogUrlFor,
  channelDisplayName,
  channelForProfile,
  changelogUrlFor,
  installerAssetFor,
  isChannelKey,
  manifestUrlFor,
  profileForChannel,
  RELEASE_CHANNELS,
  releaseFor,
  useRelease,
} from "./releases";
export type { Release, ReleaseChannel } from "./releases";
export { ChannelSelector, SidebarChannelEntry, SidebarChannelList, sidebarStatus } from "./SidebarChannelList";
