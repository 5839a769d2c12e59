// The start and stop tones, synthesised on the spot: a short sine sweep with a soft envelope.
import type { Tone } from "./logic";

const sweep: Record<Tone, [number, number]> = {
  start: [660, 880],
  stop: [880, 520],
};

// A dictation's two tones share one context: opening one starts an audio pipeline of its own
// (threads, a stream to the sound server), which costs the web process more than the sound.
// Between tones it is suspended, so that it renders no silence meanwhile, and it is closed once
// the island rests.
let context: AudioContext | null = null;
let hush: ReturnType<typeof setTimeout> | undefined;

export function playTone(tone: Tone): void {
  try {
    if (context === null) context = new AudioContext();
    const c = context;
    // Where the engine starts a context suspended but lets the page play, wake it up; a context
    // suspended after the last tone wakes up the same way, its clock where it stopped.
    if (c.state === "suspended") c.resume().catch(() => {});
    const oscillator = c.createOscillator();
    const gain = c.createGain();
    oscillator.type = "sine";
    oscillator.connect(gain);
    gain.connect(c.destination);
    const t0 = c.currentTime;
    const [from, to] = sweep[tone];
    oscillator.frequency.setValueAtTime(from, t0);
    oscillator.frequency.exponentialRampToValueAtTime(to, t0 + 0.12);
    // Exponential ramps cannot start from zero, hence the tiny floor.
    gain.gain.setValueAtTime(0.0001, t0);
    gain.gain.exponentialRampToValueAtTime(0.05, t0 + 0.02);
    gain.gain.exponentialRampToValueAtTime(0.0001, t0 + 0.18);
    oscillator.start(t0);
    oscillator.stop(t0 + 0.2);
    clearTimeout(hush);
    hush = setTimeout(() => {
      if (context === c) c.suspend().catch(() => {});
    }, 400);
  } catch {
    // No audio output, or the page may not play sound: a missing tone concerns nobody.
  }
}

/** Closes the tones' context, if any: the next tone opens a new one. */
export function closeTones(): void {
  clearTimeout(hush);
  hush = undefined;
  const c = context;
  context = null;
  c?.close().catch(() => {});
}
