// Browser checks of the built interface: Debian's Chromium (driven by
// playwright-core) loads ui/dist from a loopback server under the launcher's
// content security policy, with a fake launcher bridge injected before the page's
// scripts. Screenshots go to tests/browser/screenshots/. Exits non-zero on failure.
//   VH_SCREENSHOTS=folder  keeps the pictures for the documentation there (docs/screenshots);
//   BROWSER_ONLY=text      runs only the checks whose names hold that text;
//   BROWSER_SHOTS=1        keeps a picture of every screen the language checks look at.
import { runChecks } from "./harness.mjs";
import "./windowChecks.mjs";
import "./languageChecks.mjs";
import "./smallWindowChecks.mjs";
import "./noticeChecks.mjs";
import "./noticeReadingChecks.mjs";
import "./rowChecks.mjs";

await runChecks();
