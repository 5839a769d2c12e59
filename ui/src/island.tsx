import { render } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { invoke, listen } from "./bridge";
import type { IslandMessage, Placement } from "./types";
import {
  areaAround,
  barHeight,
  barOpacity,
  initialModel,
  islandStep,
  orbLevel,
  pillGeometry,
  pillShows,
  sameArea,
  thinkingText,
  type Area,
  type IslandEvent,
  type IslandModel,
} from "./island/logic";
import { closeTones, playTone } from "./island/tones";
import "./island.css";

// Once the idle pill has faded out, its endless animations are removed so that a resting island
// costs nothing, and the native side is told; the fade takes 0.32 s.
const settleAfter = 400;

function Island() {
  const [model, setModel] = useState<IslandModel>(initialModel);
  // The idle message the pill has finished fading out for (the first one never showed).
  const [restingOn, setRestingOn] = useState<IslandMessage>(initialModel.message);

  // Registered as soon as the pill is in the document, not after the first paint.
  useLayoutEffect(() => {
    let current = initialModel;
    let backToIdle: ReturnType<typeof setTimeout> | undefined;
    const handle = (event: IslandEvent) => {
      const [next, effects] = islandStep(current, event);
      current = next;
      setModel(next);
      if (effects.tone) playTone(effects.tone);
      if (effects.timer !== undefined) {
        clearTimeout(backToIdle);
        backToIdle = undefined;
        if (effects.timer !== null) backToIdle = setTimeout(() => handle({ kind: "timeout" }), effects.timer);
      }
    };

    // Listeners first: island_ready tells the native side that messages can be sent.
    const stops = [
      listen<IslandMessage>("island", (message) => {
        if (message && typeof message === "object" && typeof message.state === "string") handle({ kind: "island", message });
      }),
      listen<number>("level", (value) => handle({ kind: "level", value: typeof value === "number" ? value : 0 })),
    ];
    invoke<Placement>("island_ready").then(
      (placement) => {
        if (placement && typeof placement === "object") handle({ kind: "placement", placement });
      },
      () => {},
    );
    return () => {
      stops.forEach((stop) => stop());
      clearTimeout(backToIdle);
    };
  }, []);

  const { message, placement, bars, level, seq } = model;
  const state = message.state;
  const notched = placement.notch;
  useEffect(() => {
    if (state !== "idle") return;
    const timer = setTimeout(() => {
      setRestingOn(message);
      closeTones();
      // Nothing is drawn then (a notch's band aside): where the window would take clicks even so,
      // the native side unmaps it, unless it has sent something to show after the message named.
      if (!notched) invoke("island_rest", { seq }).catch(() => {});
    }, settleAfter);
    return () => clearTimeout(timer);
  }, [message, notched, seq]);

  // Where no compositor shows the desktop through the window's transparent parts, the native side
  // cuts the window to the pill: it is told the pill's box as it changes size (each frame of the
  // animations), and when the pill shows nothing. Until it is told, nothing is drawn.
  const pill = useRef<HTMLDivElement>(null);
  const told = useRef<Area | null>(null);
  const shows = pillShows(state, placement);
  useLayoutEffect(() => {
    const element = pill.current;
    if (!element) return;
    const tell = () => {
      const area = shows
        ? areaAround(element.getBoundingClientRect(), parseFloat(getComputedStyle(element).borderBottomLeftRadius) || 0)
        : null;
      if (sameArea(area, told.current)) return;
      told.current = area;
      invoke("island_area", { area }).catch(() => {});
    };
    tell();
    if (!shows) return;
    const observer = new ResizeObserver(tell);
    observer.observe(element, { box: "border-box" });
    return () => observer.disconnect();
  }, [shows]);

  const g = pillGeometry(state, placement);
  const classes = ["pill", state];
  if (placement.notch) classes.push("notch");
  // Tied to the message itself, so a new idle message never starts out at rest.
  if (state === "idle" && restingOn === message) classes.push("rest");
  const label = message.label || null;

  return (
    <div
      ref={pill}
      class={classes.join(" ")}
      style={{
        width: `${g.width}px`,
        height: `${g.height}px`,
        padding: `${g.padding[0]}px ${g.padding[1]}px ${g.padding[2]}px`,
      }}
    >
      <div class="content">
        <div class="orb" style={{ "--lvl": String(orbLevel(state, level)) }}>
          {/* First, so that the spark's place in the flow is the orb's own corner. */}
          <div class="spark" />
          <div class="disc" />
        </div>
        {state === "listening" && (
          <div class="wave" role="img" aria-label="Écoute">
            {bars.map((v, i) => (
              <span key={i} class="bar" style={{ height: `${barHeight(v)}px`, opacity: barOpacity(v) }} />
            ))}
          </div>
        )}
        {state === "thinking" && (
          <div class="text">
            <div class="line">
              <span class="dots">{thinkingText(label)}</span>
            </div>
          </div>
        )}
        {state === "done" && (
          <>
            {/* The server's texts: each its own direction, so that a bidirectional control in one
                cannot reorder what stands around it. */}
            <div class="text">
              {label && (
                <div class="title" dir="auto">
                  {label}
                </div>
              )}
              <div class="line" dir="auto">
                {message.preview ?? ""}
              </div>
            </div>
            <div class={message.pasted === true ? "status ok" : "status"}>{message.pasted === true ? "Collé" : "Copié"}</div>
          </>
        )}
        {state === "error" && (
          <div class="text">
            <div class="line" dir="auto">
              {label ?? ""}
            </div>
          </div>
        )}
      </div>
    </div>
  );
}

render(<Island />, document.getElementById("island")!);
