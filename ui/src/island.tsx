import { render } from "preact";
import { useEffect, useState } from "preact/hooks";
import { invoke, listen } from "./bridge";
import type { IslandMessage, Placement } from "./types";
import "./island.css";

function Island() {
  const [message, setMessage] = useState<IslandMessage | null>(null);
  const [level, setLevel] = useState(0);
  const [placement, setPlacement] = useState<Placement | null>(null);

  useEffect(() => {
    // Listeners first: the native side only sends to pages that listen, and answers
    // island_ready once they do.
    const stops = [
      listen<IslandMessage>("island", (m) => {
        setMessage(m);
        if (m.placement) setPlacement(m.placement);
      }),
      listen<number>("level", (v) => setLevel(typeof v === "number" ? v : 0)),
    ];
    invoke<Placement>("island_ready").then(setPlacement, () => {});
    return () => stops.forEach((stop) => stop());
  }, []);

  const state = message?.state ?? "idle";
  return (
    <div class={`island ${state}`} data-notch={placement?.notch ? "1" : "0"}>
      {state !== "idle" && (
        <div class="pill">
          {state === "listening" && <span class="level" style={{ transform: `scaleX(${level})` }} />}
          <span class="label">{message?.label ?? ""}</span>
        </div>
      )}
    </div>
  );
}

render(<Island />, document.getElementById("island")!);
