import { createBrowserRouter, isRouteErrorResponse, useRouteError, type RouteObject } from "react-router-dom";
import { AccountPage } from "../account";
import { ChangelogPage, LegacyChannelPage, NightlyChannelPage, StableChannelPage } from "../game";
import { CustomModDetailPage, ModDetailPage } from "../mods";
import { NewsArticlePage } from "../news";
import { SettingsPage } from "../settings";
import { DownloadsPage } from "../tasks";
import { RootLayout } from "./RootLayout";

/** A path outside the table shows the frame with an empty page; a page that fails to render goes to the frame's error boundary. */
export function RouteError() {
  const error = useRouteError();
  if (isRouteErrorResponse(error) && error.status === 404) return <RootLayout page={null} />;
  throw error;
}

/** Every page is a child of the root layout; matching ignores letter case. */
export const routes: RouteObject[] = [
  {
    path: "/",
    element: <RootLayout />,
    errorElement: <RouteError />,
    children: [
      { index: true, element: <StableChannelPage /> },
      { path: "settings", element: <SettingsPage /> },
      { path: "queue", element: <DownloadsPage /> },
      { path: "qv/stable", element: <StableChannelPage /> },
      { path: "qv/nightly", element: <NightlyChannelPage /> },
      { path: "qv/legacy", element: <LegacyChannelPage /> },
      { path: "news/:id", element: <NewsArticlePage /> },
      { path: "changelog/:channel", element: <ChangelogPage /> },
      { path: "mods/custom/:modId", element: <CustomModDetailPage /> },
      { path: "mods/:modId", element: <ModDetailPage /> },
      { path: "account", element: <AccountPage /> },
    ],
  },
];

/** Opt in to the router's next behaviours now, which also keeps its warnings quiet. */
export const routerFuture = {
  v7_relativeSplatPath: true,
  v7_fetcherPersist: true,
  v7_normalizeFormMethod: true,
  v7_partialHydration: true,
  v7_skipActionErrorRevalidation: true,
} as const;

export type AppRouter = ReturnType<typeof createBrowserRouter>;

let browserRouter: AppRouter | undefined;

/** The page's one browser router, made on first use. */
export function appRouter(): AppRouter {
  // The launcher opens the start page as "/index.html"; the routes start at "/".
  const { pathname, search, hash } = window.location;
  if (!browserRouter && pathname === "/index.html") window.history.replaceState(null, "", `/${search}${hash}`);
  browserRouter ??= createBrowserRouter(routes, { future: routerFuture });
  return browserRouter;
}
