import { createRoot } from "react-dom/client";
import "./theme";
import "./i18n";
import { App, logUncaughtErrors } from "./frame";

logUncaughtErrors();

createRoot(document.getElementById("root")!).render(<App />);
