/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Base URL of the community web service. */
  readonly VITE_COMMUNITY_URL?: string;
  /** Base URL of the game's master server. */
  readonly VITE_MASTER_URL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
