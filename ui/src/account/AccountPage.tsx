/** The signed-in player's account page (route "/account"). */
export function AccountPage() {
  return null;
}
