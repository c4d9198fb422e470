export { App } from "./App";
export type { AppProps } from "./App";
export { logUncaughtErrors } from "./pageErrors";
export { appRouter, routes } from "./routes";
