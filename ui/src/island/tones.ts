// The start and stop tones, synthesised on the spot: a short sine sweep with a soft envelope.
import type { Tone } from "./logic";

const sweep: Record<Tone, [number, number]> = {
  start: [660, 880],
  stop: [880, 520],
};

export function playTone(tone: Tone): void {
  try {
    const context = new AudioContext();
    // Where the engine starts a context suspended but lets the page play, wake it up.
    if (context.state === "suspended") context.resume().catch(() => {});
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.type = "sine";
    oscillator.connect(gain);
    gain.connect(context.destination);
    const t0 = context.currentTime;
    const [from, to] = sweep[tone];
    oscillator.frequency.setValueAtTime(from, t0);
    oscillator.frequency.exponentialRampToValueAtTime(to, t0 + 0.12);
    // Exponential ramps cannot start from zero, hence the tiny floor.
    gain.gain.setValueAtTime(0.0001, t0);
    gain.gain.exponentialRampToValueAtTime(0.05, t0 + 0.02);
    gain.gain.exponentialRampToValueAtTime(0.0001, t0 + 0.18);
    oscillator.start(t0);
    oscillator.stop(t0 + 0.2);
    // Each tone has a context of its own; release it once the sound is over.
    setTimeout(() => context.close().catch(() => {}), 400);
  } catch {
    // No audio output, or the page may not play sound: a missing tone concerns nobody.
  }
}
