import { PersistQueryClientProvider } from "@tanstack/react-query-persist-client";
import { useState } from "react";
import { ErrorBoundary } from "react-error-boundary";
import { RouterProvider } from "react-router-dom";
import { PopupLayer } from "../components";
import { DialogHost } from "../dialogs";
import { log } from "../shell";
import { queryClient, queryPersistOptions } from "../stores";
import { ErrorFallback, StartupErrorScreen } from "./ErrorScreens";
import { appRouter, type AppRouter } from "./routes";
import { Splash } from "./Splash";
import { TitleBar } from "./TitleBar";
import { useStartupEffects } from "./useStartupEffects";

export interface AppProps {
  /** Tests hand in a memory router; the launcher uses the browser router. */
  router?: AppRouter;
}

export function App({ router = appRouter() }: AppProps) {
  const [startupError, setStartupError] = useState<{ error: unknown } | null>(null);
  useStartupEffects();

  const openSettings = () => void router.navigate("/settings");

  return (
    <>
      <Splash onInitError={(error) => setStartupError({ error })} />
      <ErrorBoundary
        FallbackComponent={ErrorFallback}
        onError={(error) => log.error(String(error)).catch((e: unknown) => console.error(e))}
      >
        <TitleBar onOpenSettings={openSettings} />
        {startupError ? (
          <StartupErrorScreen error={startupError.error} />
        ) : (
          <>
            <PersistQueryClientProvider client={queryClient} persistOptions={queryPersistOptions}>
              <RouterProvider router={router} future={{ v7_startTransition: true }} />
            </PersistQueryClientProvider>
            <DialogHost />
          </>
        )}
        <PopupLayer />
      </ErrorBoundary>
    </>
  );
}
