export { AccountPage } from "./AccountPage";
export { SidebarUserProfile } from "./SidebarUserProfile";
