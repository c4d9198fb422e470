export { ChangelogPage } from "./ChangelogPage";
export { LegacyChannelPage, NightlyChannelPage, StableChannelPage } from "./ChannelPages";
export { SidebarChannelList } from "./SidebarChannelList";
