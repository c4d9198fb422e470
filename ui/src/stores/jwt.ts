/** The payload fields of a web API access token that the launcher reads. */
export interface JwtPayload {
  email?: string;
  username?: string;
  accountId?: number | string;
  /** Expiry, seconds since 1970. */
  exp?: number;
  [key: string]: unknown;
}

/** Decodes (does not verify) a JWT's payload; throws "Invalid JWT" unless it has three parts. */
export function decodeJwt(token: string): JwtPayload {
  const parts = token.split(".");
  if (parts.length !== 3) throw new Error("Invalid JWT");
  const base64 = parts[1].replace(/-/g, "+").replace(/_/g, "/");
  const binary = atob(base64);
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  // User names may hold any character: read the payload as UTF-8.
  return JSON.parse(new TextDecoder().decode(bytes)) as JwtPayload;
}

/** The token's expiry in seconds since 1970, or null when it has none or cannot be decoded. */
export function tokenExpiry(token: string | null | undefined): number | null {
  if (!token) return null;
  try {
    const { exp } = decodeJwt(token);
    return typeof exp === "number" && Number.isFinite(exp) ? exp : null;
  } catch {
    return null;
  }
}
