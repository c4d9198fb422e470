/** The player block at the foot of the sidebar. */
export function SidebarUserProfile() {
  return null;
}
