import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { invoke } from "./shell";

// Placeholder frame until the real one lands: shows whether `init` answered.
function App() {
  const [status, setStatus] = useState("Loading...");
  useEffect(() => {
    invoke("init").then(
      () => setStatus("Ready"),
      (e) => setStatus(`Error: ${String(e)}`),
    );
  }, []);
  return <div style={{ color: "#eee", fontFamily: "Inter, sans-serif", padding: 16 }}>{status}</div>;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
