import { useEffect, useState } from "react";
import { errorText, invokeCommand } from "./bridge";

type RoundTrip =
  | { state: "pending" }
  | { state: "ok"; version: string }
  | { state: "error"; message: string };

// The first page: asks the native side for the program's version through
// the bridge and shows what came back, so a working window proves the whole
// road from page to host and back.
export function App() {
  const [roundTrip, setRoundTrip] = useState<RoundTrip>({ state: "pending" });

  useEffect(() => {
    let live = true;
    invokeCommand<string>("plugin:app|version")
      .then((version) => live && setRoundTrip({ state: "ok", version }))
      .catch((e) => live && setRoundTrip({ state: "error", message: errorText(e) }));
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="app-shell">
      <section className="card">
        <img src="/quarvane-logo.svg" alt="" className="logo" />
        <h1 className="heading">Quarvane</h1>
        <p id="round-trip" data-state={roundTrip.state} className="status">
          {roundTrip.state === "pending" && "Connecting to the desktop host…"}
          {roundTrip.state === "ok" && `Version ${roundTrip.version}`}
          {roundTrip.state === "error" && roundTrip.message}
        </p>
      </section>
    </main>
  );
}
