import { createRoot } from "react-dom/client";
import "./theme";
import "./i18n";
import { App, logUncaughtErrors } from "./frame";
import { listenToProgress } from "./tasks";

logUncaughtErrors();
listenToProgress().catch((e: unknown) => console.error("Cannot listen to progress_info:", e));

createRoot(document.getElementById("root")!).render(<App />);
