/** The release channels at the top of the sidebar. */
export function SidebarChannelList() {
  return null;
}
