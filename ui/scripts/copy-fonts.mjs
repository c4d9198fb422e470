// Copies the Inter font from its npm package to public/fonts/Inter, where the
// start page loads it from.
import { cpSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const from = join(root, "node_modules", "inter-ui");
const to = join(root, "public", "fonts", "Inter");
mkdirSync(join(to, "web"), { recursive: true });
cpSync(join(from, "inter.css"), join(to, "inter.css"));
cpSync(join(from, "web"), join(to, "web"), { recursive: true });
