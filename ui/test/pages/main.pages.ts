// The main page, built, in Chromium, against a fake native side.
import { describe, expect, it } from "vitest";
import type { Locator, Page } from "playwright-core";
import type { HistoryItem, KeptDictation } from "../../src/types";
import type { NativeConfig } from "./fake-native";
import { drawnText, keep, pauseAt, useBrowser } from "./harness";

const browser = useBrowser();

declare global {
  interface Window {
    /** How many fields the engine found invalid (each would raise its own bubble). */
    __invalid: number;
  }
}

const lea = { signedIn: true, settings: { email: "lea@example.fr", name: "Léa Martin" } };
const openMain = (config: NativeConfig = {}) => browser.open("/index.html", config);
const signedIn = (config: NativeConfig = {}) =>
  openMain({ ...config, state: { ...lea, ...config.state, settings: { ...lea.settings, ...config.state?.settings } } });

const hold = (page: Page, cmd: string) => page.evaluate((c) => void (window.__kivo.hold[c] = true), cmd);
const release = (page: Page, cmd: string, newest = false) =>
  page.evaluate(([c, n]) => ((window.__kivo.hold[c as string] = false), window.__kivo.release(c as string, n as boolean)), [
    cmd,
    newest,
  ] as const);
const fail = (page: Page, cmd: string, text: string) => page.evaluate(([c, t]) => void (window.__kivo.fail[c] = t), [cmd, text]);
const textOf = (page: Page, selector: string) => page.locator(selector).first().textContent({ timeout: 5000 });
const visible = (page: Page, selector: string) => page.locator(selector).first().isVisible();
const switchState = (page: Page, name: string) => page.getByRole("switch", { name, exact: true }).getAttribute("aria-checked");

describe("before the first answer", () => {
  it("shows an empty dark window, then the sign-in screen", async () => {
    const { page } = await openMain({ hold: ["app_state"] });
    await page.waitForFunction(() => window.__kivo.calls.some((c) => c.cmd === "app_state"));
    expect(await page.evaluate(() => document.getElementById("root")!.childElementCount)).toBe(0);
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe("rgb(11, 15, 20)");
    await keep(page, "main-before-state");
    await release(page, "app_state");
    await page.getByRole("button", { name: "Se connecter" }).waitFor();
  });
});

describe("sign-in", () => {
  it("signs in with the fields as typed, busy until the signed-in layout replaces the form", async () => {
    const { page, calls } = await openMain();
    await page.getByRole("button", { name: "Se connecter" }).waitFor();
    expect(await page.evaluate(() => (document.activeElement as HTMLInputElement).type)).toBe("email");
    await keep(page, "main-sign-in");

    await hold(page, "sign_in");
    await page.keyboard.type("lea@example.fr");
    await page.getByLabel("Mot de passe").fill("kivo-demo");
    await page.keyboard.press("Enter");
    const busy = page.getByRole("button", { name: "Connexion…" });
    await busy.waitFor();
    expect(await busy.isDisabled()).toBe(true);
    expect((await calls("sign_in")).map((c) => c.args)).toEqual([{ email: "lea@example.fr", password: "kivo-demo" }]);

    // Success, but the refresh has not answered yet: still busy.
    await hold(page, "app_state");
    await page.evaluate(() => (window.__kivo.state.settings.email = "lea@example.fr"));
    await release(page, "sign_in");
    await page.waitForFunction(() => window.__kivo.calls.filter((c) => c.cmd === "app_state").length === 2);
    expect(await busy.isDisabled()).toBe(true);
    await release(page, "app_state");
    await page.getByRole("tab", { name: "Réglages" }).waitFor();
    expect(await page.getByRole("tab", { name: "Réglages" }).getAttribute("aria-selected")).toBe("true");
    await keep(page, "main-settings");
  });

  it("after the server ended the session, says so with the e-mail filled in and the password to type", async () => {
    const { page, calls } = await openMain({
      state: { signedIn: false, signInNotice: "Session expirée, reconnecte-toi.", settings: { email: "lea@example.fr" } },
    });
    await page.getByRole("button", { name: "Se connecter" }).waitFor();
    expect(await page.getByRole("alert").textContent()).toBe("Session expirée, reconnecte-toi.");
    expect(await page.getByLabel("E-mail").inputValue()).toBe("lea@example.fr");
    expect(await page.evaluate(() => (document.activeElement as HTMLInputElement).type)).toBe("password");
    await keep(page, "main-sign-in-session-ended");
    await page.keyboard.type("kivo-demo");
    await page.keyboard.press("Enter");
    await page.getByRole("tab", { name: "Réglages" }).waitFor();
    expect((await calls("sign_in")).map((c) => c.args)).toEqual([{ email: "lea@example.fr", password: "kivo-demo" }]);
  });

  it("shows the failure under the form and keeps the fields", async () => {
    const { page } = await openMain();
    await page.getByLabel("E-mail").fill("lea@example.fr");
    await page.getByLabel("Mot de passe").fill("wrong");
    await page.getByRole("button", { name: "Se connecter" }).click();
    expect(await textOf(page, "[role=alert]")).toBe("E-mail ou mot de passe incorrect.");
    expect(await page.getByLabel("E-mail").inputValue()).toBe("lea@example.fr");
    expect(await page.getByLabel("Mot de passe").inputValue()).toBe("wrong");
    expect(await page.getByRole("button", { name: "Se connecter" }).isEnabled()).toBe(true);
    // In the danger colour, while the introduction above the fields stays muted.
    const colour = (element: Locator) => element.evaluate((e) => getComputedStyle(e).color);
    const intro = page.locator("p", { hasText: "Connecte-toi avec ton compte Kivo." });
    expect([await colour(page.getByRole("alert")), await colour(intro)]).toEqual(["rgb(232, 138, 138)", "rgb(163, 154, 143)"]);
    await keep(page, "main-sign-in-failed");
  });

  it("brings the focus into the settings once signed in", async () => {
    const { page } = await openMain();
    await page.getByLabel("E-mail").fill("lea@example.fr");
    await page.getByLabel("Mot de passe").fill("kivo-demo");
    await page.keyboard.press("Enter");
    await page.getByRole("tab", { name: "Réglages" }).waitFor();
    await page.waitForFunction(() => document.activeElement !== document.body);
    expect(await page.getByRole("main").evaluate((e) => e === document.activeElement)).toBe(true);
    // The next key goes on from there: to the first control of the settings, not the header.
    await page.keyboard.press("Tab");
    expect(
      await page.getByRole("button", { name: "Raccourci Alt + Espace", exact: true }).evaluate((e) => e === document.activeElement),
    ).toBe(true);
    await keep(page, "main-signed-in-focus");
  });

  // The form checks its fields itself, in French and in the page's style: the web engine's own
  // bubble (its language, drawn over the page) never comes up, and nothing is sent.
  const emailMissing = "Indique ton e-mail.";
  const emailMalformed = "Vérifie ton e-mail : il s’écrit comme lea@exemple.fr.";
  const passwordMissing = "Indique ton mot de passe.";
  it.each<[string, string, string, string | null, string | null]>([
    ["empty fields", "", "", emailMissing, passwordMissing],
    ["no password", "lea@example.fr", "", null, passwordMissing],
    ["a malformed address", "lea", "kivo-demo", emailMalformed, null],
    ["an address without a domain name", "lea@example", "kivo-demo", emailMalformed, null],
    ["an address with a blank", "lea martin@example.fr", "kivo-demo", emailMalformed, null],
  ])("sends nothing with %s, and says why under the field", async (name, email, password, emailProblem, passwordProblem) => {
    const { page, calls } = await openMain();
    const form = page.locator("form.signin");
    await form.waitFor();
    // Whatever would raise the engine's bubble is counted.
    await page.evaluate(() => {
      window.__invalid = 0;
      document.addEventListener("invalid", () => window.__invalid++, true);
    });
    const field = (label: string) => page.getByLabel(label, { exact: true });
    await field("E-mail").fill(email);
    await field("Mot de passe").fill(password);
    await page.getByRole("button", { name: "Se connecter" }).click();
    const problem = async (label: string) => {
      const described = await field(label).getAttribute("aria-describedby");
      return described ? page.locator(`#${described}`).textContent() : null;
    };
    await page.locator(".field .problem").first().waitFor();
    expect([await problem("E-mail"), await problem("Mot de passe")]).toEqual([emailProblem, passwordProblem]);
    expect([await field("E-mail").getAttribute("aria-invalid"), await field("Mot de passe").getAttribute("aria-invalid")]).toEqual([
      emailProblem ? "true" : null,
      passwordProblem ? "true" : null,
    ]);
    // The first field at fault has the focus; the messages are in the danger colour.
    expect(await field(emailProblem ? "E-mail" : "Mot de passe").evaluate((e) => e === document.activeElement)).toBe(true);
    expect(
      await page
        .locator(".field .problem")
        .first()
        .evaluate((e) => getComputedStyle(e).color),
    ).toBe("rgb(232, 138, 138)");
    expect(await page.evaluate(() => window.__invalid)).toBe(0);
    // The fields stay what they were for the browser and the password manager.
    expect(
      await page.evaluate(() =>
        [...document.querySelectorAll("input")].map((i) => [i.type, i.required, i.getAttribute("autocomplete")].join(" ")),
      ),
    ).toEqual(["email true username", "password true current-password"]);
    await keep(page, `main-sign-in-refused-${name.replaceAll(" ", "-")}`);
    expect(await calls("sign_in")).toEqual([]);

    // Mended, the field's message goes as it is edited, and the form is sent.
    await field("E-mail").fill("lea@example.fr");
    expect(await problem("E-mail")).toBe(null);
    await field("Mot de passe").fill("kivo-demo");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__kivo.calls.some((c) => c.cmd === "sign_in"));
    expect((await calls("sign_in")).map((c) => c.args)).toEqual([{ email: "lea@example.fr", password: "kivo-demo" }]);
  });
});

describe("settings", () => {
  it("sends the whole record with one key changed, flashes, then refreshes", async () => {
    const { page, calls } = await signedIn({ state: { settings: { shortcut: "Control+Shift+KeyD", mode: "toggle" } } });
    await page.getByRole("switch", { name: "Sons", exact: true }).waitFor();
    const before = (await calls("app_state")).length;
    // The flash is read out: a live region, there and silent before the save.
    expect(await page.locator(".flash[role=status]").textContent()).toBe("");
    await pauseAt(page);
    await page.getByRole("switch", { name: "Sons", exact: true }).click();
    expect((await calls("save_settings")).map((c) => c.args)).toEqual([
      {
        next: {
          shortcut: "Control+Shift+KeyD",
          mode: "toggle",
          useSelection: false,
          sounds: false,
          autostart: false,
          email: "lea@example.fr",
          name: "Léa Martin",
        },
      },
    ]);
    await page.getByText("Enregistré", { exact: true }).waitFor();
    expect((await calls("app_state")).length).toBe(before + 1);
    expect(await switchState(page, "Sons")).toBe("false");
    await page.clock.runFor(1499);
    expect(await visible(page, ".flash")).toBe(true);
    await page.clock.runFor(1);
    expect(await visible(page, ".flash")).toBe(false);
    expect(await page.locator(".flash[role=status]").textContent()).toBe("");
  });

  it("builds a second change made before the refresh from the state then shown", async () => {
    const { page, calls } = await signedIn();
    await page.getByRole("switch", { name: "Sons", exact: true }).waitFor();
    await hold(page, "app_state");
    await page.getByRole("switch", { name: "Sons", exact: true }).click();
    await page.waitForFunction(() => window.__kivo.calls.filter((c) => c.cmd === "save_settings").length === 1);
    await page.getByRole("switch", { name: "Utiliser le texte sélectionné", exact: true }).click();
    await page.waitForFunction(() => window.__kivo.calls.filter((c) => c.cmd === "save_settings").length === 2);
    const sent = (await calls("save_settings")).map((c) => c.args.next as Record<string, unknown>);
    expect([sent[0].sounds, sent[0].useSelection]).toEqual([false, false]);
    // The refresh after the first save has not answered: the page still shows sounds on.
    expect([sent[1].sounds, sent[1].useSelection]).toEqual([true, true]);
    await release(page, "app_state");
    await page.waitForFunction(() => document.querySelector("[aria-label='Sons']")?.getAttribute("aria-checked") === "true");
  });

  it("keeps the stored value and shows the error when a save fails, until the next attempt", async () => {
    const { page, calls } = await signedIn();
    await page.getByRole("switch", { name: "Ouvrir Kivo au démarrage", exact: true }).waitFor();
    await fail(page, "save_settings", "Ce raccourci est déjà pris par une autre application.");
    const refreshes = (await calls("app_state")).length;
    await page.getByRole("switch", { name: "Ouvrir Kivo au démarrage", exact: true }).click();
    expect(await textOf(page, "[role=alert]")).toBe("Ce raccourci est déjà pris par une autre application.");
    // Below every group, yet brought into view.
    await page.waitForFunction(() => document.querySelector("[role=alert]")!.getBoundingClientRect().bottom <= innerHeight);
    expect(await switchState(page, "Ouvrir Kivo au démarrage")).toBe("false");
    expect(await visible(page, ".flash")).toBe(false);
    expect((await calls("app_state")).length).toBe(refreshes);
    await keep(page, "main-settings-save-failed");

    await page.evaluate(() => delete window.__kivo.fail.save_settings);
    await page.getByRole("switch", { name: "Ouvrir Kivo au démarrage", exact: true }).click();
    await page.getByText("Enregistré", { exact: true }).waitFor();
    expect(await page.locator("[role=alert]").count()).toBe(0);
    expect(await switchState(page, "Ouvrir Kivo au démarrage")).toBe("true");
  });

  it("switches the mode with the segmented choice, and its hint follows", async () => {
    const { page, calls } = await signedIn();
    await page.getByText("Tu parles tant que tu maintiens le raccourci.").waitFor();
    expect(await page.getByRole("button", { name: "Maintenir pour parler" }).getAttribute("aria-pressed")).toBe("true");
    await page.getByRole("button", { name: "Appuyer pour démarrer" }).click();
    await page.getByText("Un appui pour commencer, un autre pour arrêter.").waitFor();
    expect((await calls("save_settings")).map((c) => (c.args.next as { mode: string }).mode)).toEqual(["toggle"]);
    expect(await page.getByRole("button", { name: "Appuyer pour démarrer" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("presses neither mode for a mode it does not know", async () => {
    const { page } = await signedIn({ state: { settings: { mode: "push" } } });
    await page.getByText("Un appui pour commencer, un autre pour arrêter.").waitFor();
    for (const name of ["Maintenir pour parler", "Appuyer pour démarrer"])
      expect(await page.getByRole("button", { name }).getAttribute("aria-pressed")).toBe("false");
  });

  it("shows the account by name, or by e-mail twice when the name is empty, and signs out", async () => {
    const { page, calls } = await signedIn({ state: { settings: { email: "sam@example.fr", name: "" } } });
    await page.getByRole("button", { name: "Se déconnecter" }).waitFor();
    const row = page.locator(".row", { has: page.getByRole("button", { name: "Se déconnecter" }) });
    expect(await row.locator(".label").textContent()).toBe("sam@example.fr");
    expect(await row.locator(".hint").textContent()).toBe("sam@example.fr");
    await page.getByRole("button", { name: "Se déconnecter" }).click();
    await page.getByRole("button", { name: "Se connecter" }).waitFor();
    expect((await calls()).slice(-2).map((c) => c.cmd)).toEqual(["sign_out", "app_state"]);
  });

  it("warns when it runs from the disk image", async () => {
    const { page } = await signedIn({ state: { misplaced: true } });
    expect(await textOf(page, ".misplaced[role=alert]")).toBe(
      "Kivo est lancé depuis l’image disque : il ne pourra pas se mettre à jour. Quitte-le, glisse-le dans le dossier Applications, puis relance-le depuis là.",
    );
    await keep(page, "main-misplaced");
  });

  it("opens Kivo from the header", async () => {
    const { page, calls } = await signedIn();
    await page.getByRole("button", { name: "Ouvrir Kivo", exact: true }).click();
    await page.waitForFunction(() => window.__kivo.calls.some((c) => c.cmd === "open_kivo"));
    expect((await calls("open_kivo")).map((c) => c.args)).toEqual([{}]);
  });
});

describe("settings on macOS", () => {
  it("asks for accessibility, opens the privacy pane when refused, then refreshes", async () => {
    const { page, calls } = await signedIn({ state: { platform: "macos", canType: false } });
    const banner = page.locator(".banner");
    expect(await banner.textContent()).toContain(
      "Pour coller le texte là où est ton curseur, autorise Kivo dans Accessibilité. Sans cela, le texte est seulement copié.",
    );
    expect(await textOf(page, ".keycap")).toBe("⌥ Espace");
    expect(await page.locator(".chip").allTextContents()).toEqual(["⌘ droite", "⌥ droite", "Fn", "⌃ droite"]);
    expect(await page.getByText("Clique puis tape").textContent()).toBe(
      "Clique puis tape une combinaison, ou choisis une touche à maintenir seule (comme ⌘ droite).",
    );
    await keep(page, "main-settings-macos");
    await page.getByRole("button", { name: "Ouvrir les réglages" }).click();
    await page.getByRole("button", { name: "Autoriser" }).click();
    await page.waitForFunction(() => window.__kivo.calls.at(-1)?.cmd === "app_state");
    expect((await calls()).slice(-4)).toMatchObject([
      { cmd: "open_privacy", args: { kind: "microphone" } },
      { cmd: "request_accessibility", args: {} },
      { cmd: "open_privacy", args: { kind: "accessibility" } },
      { cmd: "app_state" },
    ]);
  });

  // How the request answers, and whether the pane is opened after it.
  it.each<[string, { answer?: unknown; fail?: string }, boolean]>([
    ["opens the pane when the request answers no", { answer: false }, true],
    ["opens the pane when the request fails", { fail: "Accessibilité indisponible." }, true],
    ["does not open the pane when access is granted", { answer: true }, false],
  ])("%s", async (_, how, pane) => {
    const { page, calls } = await signedIn({ state: { platform: "macos", canType: false } });
    await page.evaluate(({ answer, fail }) => {
      if (fail !== undefined) window.__kivo.fail.request_accessibility = fail;
      else window.__kivo.answer.request_accessibility = answer;
    }, how);
    await page.getByRole("button", { name: "Autoriser" }).click();
    await page.waitForFunction(() => window.__kivo.calls.at(-1)?.cmd === "app_state");
    expect((await calls()).slice(pane ? -3 : -2)).toMatchObject([
      { cmd: "request_accessibility" },
      ...(pane ? [{ cmd: "open_privacy", args: { kind: "accessibility" } }] : []),
      { cmd: "app_state" },
    ]);
    expect((await calls("open_privacy")).length).toBe(pane ? 1 : 0);
  });

  it("has neither the banner nor the microphone row elsewhere", async () => {
    const { page } = await signedIn({ state: { platform: "linux", canType: false } });
    await page.getByRole("button", { name: "Rechercher une mise à jour" }).waitFor();
    expect(await page.locator(".banner").count()).toBe(0);
    expect(await page.getByText("Micro", { exact: true }).count()).toBe(0);
    expect(await page.locator(".chip").allTextContents()).toEqual(["Ctrl droite", "Alt Gr", "Win droite"]);
    // The example of a lone key is one this keyboard has, named as its chip is.
    expect(await page.getByText("Clique puis tape").textContent()).toBe(
      "Clique puis tape une combinaison, ou choisis une touche à maintenir seule (comme Ctrl droite).",
    );
  });
});

describe("update check", () => {
  it.each<[string, Record<string, string | null>, Record<string, string>, string, string[]]>([
    ["an update", { check_update: "1.0.5" }, {}, "Version 1.0.5 disponible, installation…", ["check_update", "install_update"]],
    ["no update", { check_update: null }, {}, "Kivo est à jour.", ["check_update"]],
    ["an empty version", { check_update: "" }, {}, "Kivo est à jour.", ["check_update"]],
    ["a failed check", {}, { check_update: "Serveur injoignable." }, "Vérification impossible : Serveur injoignable.", ["check_update"]],
    [
      "a failed install",
      { check_update: "1.0.5" },
      { install_update: "Signature invalide." },
      "Vérification impossible : Signature invalide.",
      ["check_update", "install_update"],
    ],
  ])("%s", async (_, answers, failures, status, sent) => {
    const { page, calls } = await signedIn();
    await page.evaluate(
      ([a, f]) => {
        Object.assign(window.__kivo.answer, a);
        Object.assign(window.__kivo.fail, f);
        window.__kivo.hold.install_update = !("install_update" in f); // installing never answers
      },
      [answers, failures] as const,
    );
    const button = page.getByRole("button", { name: "Rechercher une mise à jour" });
    const row = page.locator(".row", { has: button });
    // The status is read out as it changes: a live region, there and silent before the check.
    const live = row.getByRole("status");
    expect(await live.textContent({ timeout: 5000 })).toBe("");
    await button.click();
    await live.getByText(status, { exact: true }).waitFor();
    expect(await row.locator(".label").textContent()).toBe("Version 1.0.4");
    expect(await button.isEnabled()).toBe(true);
    expect((await calls()).filter((c) => c.cmd.endsWith("_update")).map((c) => c.cmd)).toEqual(sent);
    if (status.startsWith("Version")) await keep(page, "main-update-installing");
  });
});

describe("shortcut picker", () => {
  // Each case: keys pressed while recording (Playwright key names), the value saved (or none).
  it.each<[string, string[], string | null, string]>([
    ["Right Shift alone", ["down:ShiftRight", "up:ShiftRight"], "Solo:ShiftRight", "ShiftRight"],
    ["Right Control alone", ["down:ControlRight", "up:ControlRight"], "Solo:ControlRight", "Ctrl droite"],
    ["Control+Shift+D", ["down:Control", "down:Shift", "press:KeyD", "up:Shift", "up:Control"], "Control+Shift+KeyD", "Ctrl + Maj + D"],
    ["F5", ["press:F5"], "F5", "F5"],
    // The release of Space must not click the focused key cap and start recording again.
    ["Control+Space", ["down:Control", "press:Space", "up:Control"], "Control+Space", "Ctrl + Espace"],
    ["Escape", ["press:Escape"], null, "Alt + Espace"],
    ["D, then Escape", ["press:KeyD", "press:Escape"], null, "Alt + Espace"],
  ])("%s", async (_, keys, saved, shown) => {
    const { page, calls } = await signedIn();
    const keycap = page.locator(".keycap");
    expect(await keycap.textContent()).toBe("Alt + Espace");
    await keycap.click();
    expect(await keycap.textContent()).toBe("Tape ta combinaison ou une touche seule…");
    if (keys.length === 2 && saved === "Solo:ShiftRight") await keep(page, "main-shortcut-recording");
    for (const k of keys) {
      const [how, key] = k.split(":");
      if (how === "down") await page.keyboard.down(key);
      else if (how === "up") await page.keyboard.up(key);
      else await page.keyboard.press(key);
    }
    await page.waitForFunction((t) => document.querySelector(".keycap")!.textContent === t, shown);
    expect((await calls("save_settings")).map((c) => (c.args.next as { shortcut: string }).shortcut)).toEqual(saved ? [saved] : []);
    expect(await keycap.getAttribute("class")).toBe("keycap");
  });

  it("keeps recording through keys that make nothing, and no key acts on the page meanwhile", async () => {
    const { page, calls } = await signedIn();
    const keycap = page.locator(".keycap");
    await keycap.focus();
    await page.keyboard.press("Enter"); // starts recording from the keyboard
    expect(await keycap.getAttribute("class")).toBe("keycap recording");
    // Space and Enter would click the focused key cap, Tab would move the focus away.
    for (const key of ["Space", "Enter", "Tab", "KeyD", "MetaLeft"]) await page.keyboard.press(key);
    expect(await keycap.getAttribute("class")).toBe("keycap recording");
    expect(await page.evaluate(() => document.activeElement?.className)).toBe("keycap recording");
    await keycap.click(); // a second click stops without a change
    expect(await keycap.textContent()).toBe("Alt + Espace");
    expect(await calls("save_settings")).toEqual([]);
  });

  it("is read as its row's label, then what it shows", async () => {
    const { page } = await signedIn({ state: { settings: { shortcut: "Control+Shift+KeyD" } } });
    await page.getByRole("button", { name: "Raccourci Ctrl + Maj + D", exact: true }).click();
    await page.getByRole("button", { name: "Raccourci Tape ta combinaison ou une touche seule…", exact: true }).waitFor();
  });

  it("saves a preset at once, and marks the chip of the current shortcut", async () => {
    const { page, calls } = await signedIn();
    await page.getByRole("button", { name: "Alt Gr" }).click();
    await page.waitForFunction(() => document.querySelector(".chip.on")?.textContent === "Alt Gr");
    expect((await calls("save_settings")).map((c) => (c.args.next as { shortcut: string }).shortcut)).toEqual(["Solo:AltRight"]);
    expect(await textOf(page, ".keycap")).toBe("Alt Gr");
  });
});

describe("the shortcut as the desktop sees it", () => {
  const press = "gapplication action app.kivo.desktop dictation-press";
  const release = "gapplication action app.kivo.desktop dictation-release";
  const toggle = "gapplication action app.kivo.desktop dictation-toggle";
  const gnome = { hint: "Dans Paramètres › Clavier › Raccourcis personnalisés, ajoute un raccourci qui lance :", commands: [toggle] };
  const sway = {
    hint: "À ajouter à la configuration de sway :",
    commands: [`bindcode Mod1+65 exec ${press}`, `bindcode --release Mod1+65 exec ${release}`],
  };
  const described = "Ctrl+Alt+D (Press <Control><Alt>d)";
  const soloUnavailable =
    "Pour utiliser une touche seule, ton compte doit faire partie du groupe «\u00a0input\u00a0» (puis ouvre une nouvelle session).";
  const shortcutRow = (page: Page) => page.locator(".row", { has: page.locator(".keycap") });
  // The line's own text, without the commands set out below it.
  const ownText = (line: Locator) =>
    line.evaluate((e) =>
      [...e.childNodes]
        .filter((n) => n.nodeType === Node.TEXT_NODE)
        .map((n) => n.textContent)
        .join(""),
    );

  it("adds nothing when the desktop has nothing to say", async () => {
    const { page } = await signedIn();
    await page.locator(".keycap").waitFor();
    expect(await shortcutRow(page).locator(".hint").allTextContents()).toEqual([
      "Clique puis tape une combinaison, ou choisis une touche à maintenir seule (comme Ctrl droite).",
    ]);
    expect(await page.locator(".chip:disabled").count()).toBe(0);
  });

  it.each([
    ["a desktop's settings: one command", "gnome", gnome],
    ["a compositor's configuration: two lines", "sway", sway],
  ])("shows what to bind in %s, each line ready to copy", async (_, name, { hint, commands }) => {
    const { page } = await signedIn({ state: { shortcutHint: hint, shortcutCommands: commands } });
    const line = shortcutRow(page).locator(".shortcut-todo");
    await line.waitFor();
    expect(await ownText(line)).toBe(hint);
    const code = line.locator(".command");
    expect(await code.allTextContents()).toEqual(commands);
    const boxes = await code.evaluateAll((els) => els.map((e) => e.getBoundingClientRect().toJSON()));
    for (let i = 1; i < boxes.length; i++) {
      expect(boxes[i].top).toBeGreaterThanOrEqual(boxes[i - 1].bottom); // a line of its own
      expect(boxes[i].left).toBe(boxes[0].left);
    }
    for (let i = 0; i < commands.length; i++) {
      expect(await code.nth(i).evaluate((e) => getComputedStyle(e).fontFamily)).toContain("monospace");
      // One click takes the whole line, and nothing else.
      await code.nth(i).click();
      expect(await page.evaluate(() => getSelection()!.toString())).toBe(commands[i]);
    }
    await keep(page, `main-settings-shortcut-hint-${name}`);
  });

  it("shows a hint that comes without a command as it is", async () => {
    const { page } = await signedIn({ state: { shortcutHint: "Associe le raccourci dans les réglages du bureau." } });
    const line = shortcutRow(page).locator(".shortcut-todo");
    expect(await line.textContent({ timeout: 5000 })).toBe("Associe le raccourci dans les réglages du bureau.");
    expect(await line.locator(".command").count()).toBe(0);
  });

  // A desktop that has the user assign the keys in its own settings: the line says so, the button
  // opens them, and the keys assigned there show as soon as the desktop reports them.
  it("opens the desktop's shortcut settings, then shows the keys assigned there", async () => {
    const hint = "Ce bureau ne lie pas le raccourci lui-même : choisis les touches de « Dicter » dans ses réglages de raccourcis.";
    const { page, calls } = await signedIn({ state: { shortcutHint: hint, shortcutSettingsButton: "Ouvrir les raccourcis du bureau" } });
    expect(await ownText(shortcutRow(page).locator(".shortcut-todo"))).toBe(hint);
    await keep(page, "main-settings-shortcut-assign");
    await shortcutRow(page).getByRole("button", { name: "Ouvrir les raccourcis du bureau", exact: true }).click();
    await page.waitForFunction(() => window.__kivo.calls.some((c) => c.cmd === "open_shortcut_settings"));
    expect((await calls()).filter((c) => c.cmd === "open_shortcut_settings")).toHaveLength(1);

    await page.evaluate(() => {
      Object.assign(window.__kivo.state, { shortcutHint: "", shortcutDescription: "Meta+Ctrl+D" });
      window.dispatchEvent(new CustomEvent("kivo:state-changed", { detail: null }));
    });
    const line = shortcutRow(page).locator(".shortcut-desktop");
    expect(await line.textContent({ timeout: 5000 })).toBe("Retenu par le bureau : Meta+Ctrl+D");
    expect(await shortcutRow(page).locator(".shortcut-todo").count()).toBe(0);
    expect(await shortcutRow(page).getByRole("button", { name: "Ouvrir les raccourcis du bureau" }).count()).toBe(1);
  });

  it("says when the desktop shows no tray icon, and stops saying it once one shows", async () => {
    const missing =
      "GNOME n’affiche pas l’icône de Kivo sans l’extension AppIndicator (paquet gnome-shell-extension-appindicator) ; en attendant, Historique, Réglages et Quitter Kivo sont dans le menu de Kivo du lanceur d’applications.";
    const { page } = await signedIn({ state: { trayMissing: missing } });
    const line = page.locator(".tray-missing");
    expect(await line.textContent({ timeout: 5000 })).toBe(missing);
    await line.scrollIntoViewIfNeeded();
    await keep(page, "main-settings-tray-missing");
    await page.evaluate(() => {
      window.__kivo.state.trayMissing = "";
      window.dispatchEvent(new CustomEvent("kivo:state-changed", { detail: null }));
    });
    await line.waitFor({ state: "detached", timeout: 5000 });
  });

  it("shows the combination the desktop reports", async () => {
    const { page } = await signedIn({ state: { shortcutDescription: described } });
    const line = shortcutRow(page).locator(".shortcut-desktop");
    expect(await line.textContent({ timeout: 5000 })).toBe(`Retenu par le bureau : ${described}`);
    expect(await line.locator(".keys").textContent()).toBe(described);
    // The stored combination stays on the key cap.
    expect(await textOf(page, ".keycap")).toBe("Alt + Espace");
    await keep(page, "main-settings-shortcut-desktop");
  });

  it("offers the lone keys as unavailable, saying why, and records combinations only", async () => {
    const { page, calls } = await signedIn({ state: { soloUnavailable } });
    const why = shortcutRow(page).locator(".solo-unavailable");
    expect(await why.textContent({ timeout: 5000 })).toBe(soloUnavailable);
    for (const name of ["Ctrl droite", "Alt Gr", "Win droite"]) {
      const chip = page.getByRole("button", { name, exact: true });
      expect(await chip.isDisabled()).toBe(true);
      expect(await chip.evaluate((e) => document.getElementById(e.getAttribute("aria-describedby")!)?.textContent)).toBe(soloUnavailable);
    }
    await page.getByRole("button", { name: "Alt Gr", exact: true }).click({ force: true });
    await keep(page, "main-settings-solo-unavailable");

    // Right Control alone makes nothing; with D it is a combination.
    const keycap = page.locator(".keycap");
    await keycap.click();
    await page.keyboard.down("ControlRight");
    await page.keyboard.up("ControlRight");
    expect(await keycap.getAttribute("class")).toBe("keycap recording");
    await page.keyboard.down("ControlRight");
    await page.keyboard.press("KeyD");
    await page.keyboard.up("ControlRight");
    await page.waitForFunction(() => document.querySelector(".keycap")!.textContent === "Ctrl + D");
    expect((await calls("save_settings")).map((c) => (c.args.next as { shortcut: string }).shortcut)).toEqual(["Control+KeyD"]);
  });

  it("keeps a stored lone key on the key cap while saying it cannot work", async () => {
    const { page } = await signedIn({ state: { soloUnavailable, settings: { shortcut: "Solo:ControlRight" } } });
    await shortcutRow(page).locator(".solo-unavailable").waitFor();
    expect(await textOf(page, ".keycap")).toBe("Ctrl droite");
    expect(await page.locator(".chip.on").textContent()).toBe("Ctrl droite");
  });

  it("shows the three lines together, in the smallest window too", async () => {
    const state = { ...lea, shortcutHint: sway.hint, shortcutCommands: sway.commands, shortcutDescription: described, soloUnavailable };
    for (const [name, viewport] of [
      ["main-settings-shortcut-all", undefined],
      ["main-settings-shortcut-all-smallest", { width: 620, height: 520 }],
    ] as const) {
      const { page } = await browser.open("/index.html", { state }, viewport);
      await page.locator(".solo-unavailable").waitFor();
      expect(await shortcutRow(page).locator(".hint").allTextContents()).toEqual([
        "Clique puis tape une combinaison, ou choisis une touche à maintenir seule (comme Ctrl droite).",
        `Retenu par le bureau : ${described}`,
        sway.hint + sway.commands.join(""),
        soloUnavailable,
      ]);
      expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBe(viewport?.width ?? 760);
      await keep(page, name);
    }
  });
});

const today = (h: number, m: number) => new Date(2026, 2, 3, h, m).getTime(); // the pages' clock starts on 3 March
const entries: HistoryItem[] = [
  { id: 9, text: "Bonjour Odile,\nvoici le devis.", title: "Relance du devis", mode: "command", app: "Thunderbird", at: today(14, 5) },
  { id: null, text: "Note sans application", title: "", mode: "dictation", app: null, at: new Date(2026, 2, 2, 23, 59).getTime() },
  { id: 7, text: "Résume ce texte", title: "", mode: "command", app: "Firefox", at: new Date(2026, 0, 14, 8, 30).getTime() },
  { id: 6, text: Array.from({ length: 9 }, (_, i) => `Ligne ${i + 1}`).join("\n"), title: "", mode: "dictation", app: "Gedit", at: 0 },
];

async function openHistory(config: NativeConfig = {}) {
  const opened = await signedIn({ history: entries, ...config });
  await opened.page.getByRole("tab", { name: "Historique" }).click();
  return opened;
}

describe("history", () => {
  it("lists the entries with their details, clipped after five lines", async () => {
    const { page, calls } = await openHistory();
    await page.locator(".item").first().waitFor();
    expect((await calls("history")).map((c) => c.args)).toEqual([{ q: "" }]);
    const meta = await page.locator(".item .meta").evaluateAll((els) => els.map((e) => [...e.children].map((c) => c.textContent)));
    expect(meta).toEqual([
      ["Aujourd’hui, 14:05", "· Thunderbird", "Relance du devis"],
      ["2 mars, 23:59"],
      ["14 janvier, 08:30", "· Firefox", "Demande"],
      ["· Gedit"],
    ]);
    const clipped = page.locator(".item .text").nth(3);
    expect(await clipped.evaluate((e) => [e.clientHeight, e.scrollHeight > e.clientHeight])).toEqual([105, true]);
    expect(await page.locator(".item .text").first().getAttribute("title")).toBe("Cliquer pour copier");
    // Each copy button is read with its entry: the title of a request, else the text's start.
    const buttons = page.locator(".item").getByRole("button");
    expect(await buttons.allTextContents()).toEqual(["Recopier", "Recopier", "Recopier", "Recopier"]);
    for (const [i, name] of [
      "Recopier « Relance du devis »",
      "Recopier « Note sans application »",
      "Recopier « Résume ce texte »",
      "Recopier « Ligne 1 Ligne 2 Ligne 3 Ligne 4 Ligne 5 Ligne 6 Ligne 7… »",
    ].entries())
      expect(
        await page.getByRole("button", { name, exact: true }).evaluate((e, n) => e === document.querySelectorAll(".item button")[n], i),
      ).toBe(true);
    await keep(page, "main-history");

    // The full text is copied, not what is visible.
    await clipped.click();
    await page.waitForFunction(() => window.__kivo.calls.some((c) => c.cmd === "copy_text"));
    expect((await calls("copy_text")).map((c) => c.args)).toEqual([{ text: entries[3].text }]);
  });

  // The texts of an entry come from the server and from the application dictated into: each is
  // drawn in a direction of its own, so that a bidirectional control in one reorders nothing
  // around it, and a right-to-left text ends where its reader expects.
  it("draws each text of an entry in its own direction", async () => {
    const { page } = await openHistory({
      history: [
        { id: 1, text: "שלום עולם.", title: "\u202Eevil", mode: "command", app: "\u202ETerm", at: today(14, 5) },
        { id: 2, text: "\u202Eevil", title: "בקשה.", mode: "command", app: "Firefox", at: today(14, 6) },
      ],
    });
    await page.locator(".item").first().waitFor();
    const drawn = (n: number, selector: string) => drawnText(page.locator(".item").nth(n).locator(selector));
    expect([await drawn(0, ".meta"), await drawn(0, ".text")]).toEqual(["Aujourd’hui, 14:05· mreTlive", ".םלוע םולש"]);
    expect([await drawn(1, ".meta"), await drawn(1, ".text")]).toEqual(["Aujourd’hui, 14:06· Firefox.השקב", "live"]);
    await keep(page, "main-history-bidi");
  });

  it("shows the start of a long entry and copies all of it", async () => {
    const long = `😀${"Une très longue réponse. ".repeat(300_000)}`; // 7.5 MB, as a server answered once
    const { page, calls } = await openHistory({ history: [entries[0], { ...entries[1], text: long }] });
    await page.locator(".item").nth(1).waitFor();
    const shown = page.locator(".item .text").nth(1);
    const text = await shown.evaluate((e) => e.textContent ?? "");
    expect(text.length).toBeLessThanOrEqual(2001);
    expect(long.startsWith(text.slice(0, -1)) && text.endsWith("…")).toBe(true);
    expect(await shown.evaluate((e) => e.clientHeight)).toBe(105);
    await shown.click();
    await page.waitForFunction(() => window.__kivo.calls.some((c) => c.cmd === "copy_text"));
    expect((await calls("copy_text")).map((c) => (c.args as { text: string }).text === long)).toEqual([true]);
  });

  it("waits 200 ms after the view opens, and 200 ms after the last letter typed", async () => {
    const { page, calls } = await signedIn({ history: entries });
    await page.getByRole("tab", { name: "Historique" }).waitFor();
    await pauseAt(page);
    await page.getByRole("tab", { name: "Historique" }).click();
    await page.clock.runFor(199);
    expect(await calls("history")).toEqual([]);
    await page.clock.runFor(1);
    await page.locator(".item").first().waitFor();

    const search = page.getByPlaceholder("Chercher dans tes dictées");
    await search.focus();
    for (const letter of "abc") {
      await page.keyboard.type(letter);
      await page.clock.runFor(60);
    }
    await page.clock.runFor(139);
    expect((await calls("history")).length).toBe(1);
    await page.clock.runFor(1);
    const sent = await calls("history");
    expect(sent.slice(1).map((c) => c.args)).toEqual([{ q: "abc" }]);
    const lastLetter = (await page.evaluate(() => window.__kivo.inputs)).at(-1)!;
    expect(sent[1].t - lastLetter).toBe(200);
    await page.getByText("Aucune dictée ne correspond.").waitFor();
    await keep(page, "main-history-no-match");
  });

  it("reloads at once with the current search when a dictation was added", async () => {
    const { page, calls } = await openHistory();
    await page.locator(".item").first().waitFor();
    await page.getByPlaceholder("Chercher dans tes dictées").fill("devis");
    await page.waitForFunction(() => window.__kivo.calls.filter((c) => c.cmd === "history").length === 2);
    await pauseAt(page);
    await page.evaluate(() => {
      window.__kivo.history.unshift({ id: 10, text: "Nouveau devis", title: "", mode: "dictation", app: null, at: Date.now() });
      window.dispatchEvent(new CustomEvent("kivo:history-updated", { detail: null }));
    });
    await page.getByText("Nouveau devis").waitFor(); // no time has passed on the page clock
    expect((await calls("history")).map((c) => c.args)).toEqual([{ q: "" }, { q: "devis" }, { q: "devis" }]);
  });

  it("shows only the answer to the latest request when answers come back out of order", async () => {
    const { page } = await openHistory();
    await page.locator(".item").first().waitFor();
    await hold(page, "history");
    const search = page.getByPlaceholder("Chercher dans tes dictées");
    await search.fill("Ligne");
    await page.waitForFunction(() => window.__kivo.calls.filter((c) => c.cmd === "history").length === 2);
    await search.fill("Bonjour");
    await page.waitForFunction(() => window.__kivo.calls.filter((c) => c.cmd === "history").length === 3);
    await release(page, "history", true);
    await page.waitForFunction(() => document.querySelectorAll(".item").length === 1);
    await release(page, "history");
    await page.waitForTimeout(100);
    expect(await page.locator(".item .text").allTextContents()).toEqual([entries[0].text]);
  });

  it("says nothing matches only once the search typed has been answered", async () => {
    const { page } = await openHistory({ history: [] });
    const nothingYet = page.getByText("Tes dictées apparaîtront ici. Maintiens ton raccourci et parle.", { exact: true });
    const noMatch = page.getByText("Aucune dictée ne correspond.", { exact: true });
    await nothingYet.waitFor();
    await hold(page, "history");
    const search = page.getByPlaceholder("Chercher dans tes dictées");
    await search.pressSequentially("devis");
    await page.waitForFunction(() => window.__kivo.calls.some((c) => c.cmd === "history" && c.args.q === "devis"));
    // The request is out, its answer is not back: the page still shows the answer it has.
    expect([await nothingYet.isVisible(), await noMatch.count()]).toEqual([true, 0]);
    await keep(page, "main-history-search-pending");
    await release(page, "history");
    await noMatch.waitFor();
    expect(await nothingYet.count()).toBe(0);

    // The same the other way: emptying the search keeps "no match" until the full list answers.
    await hold(page, "history");
    await search.fill("");
    await page.waitForFunction(() => window.__kivo.calls.filter((c) => c.cmd === "history").at(-1)?.args.q === "");
    expect([await noMatch.isVisible(), await nothingYet.count()]).toEqual([true, 0]);
    await release(page, "history");
    await nothingYet.waitFor();
  });

  it("says when there is nothing yet", async () => {
    const { page } = await openHistory({ history: [] });
    await page.getByText("Tes dictées apparaîtront ici. Maintiens ton raccourci et parle.").waitFor();
    await keep(page, "main-history-empty");
  });

  it("reads Copié for 1400 ms after a copy", async () => {
    const { page, calls } = await openHistory();
    await page.locator(".item").first().waitFor();
    await pauseAt(page);
    const second = page.locator(".item").nth(1).getByRole("button");
    await second.click();
    await page.getByRole("button", { name: "Copié « Note sans application »", exact: true }).waitFor();
    expect((await calls("copy_text")).map((c) => c.args)).toEqual([{ text: "Note sans application" }]);
    expect(await page.locator(".item").first().getByRole("button").textContent()).toBe("Recopier");
    await keep(page, "main-history-copied");
    await page.clock.runFor(1399);
    expect(await second.textContent()).toBe("Copié");
    await page.clock.runFor(1);
    expect(await second.textContent()).toBe("Recopier");
    await page.getByRole("button", { name: "Recopier « Note sans application »", exact: true }).waitFor();
  });

  it("does not claim a copy the clipboard refused", async () => {
    const { page, calls } = await openHistory();
    await page.evaluate(() => (window.__kivo.answer.copy_text = false));
    await page.locator(".item").first().getByRole("button").click();
    await page.waitForFunction(() => window.__kivo.calls.some((c) => c.cmd === "copy_text"));
    await page.waitForTimeout(100);
    expect(await page.locator(".item").first().getByRole("button").textContent()).toBe("Recopier");
    expect(await calls("copy_text")).toHaveLength(1);
  });

  it("drops its search when the tab is left, and loads again on return", async () => {
    const { page, calls } = await openHistory();
    await page.locator(".item").first().waitFor();
    await pauseAt(page);
    await page.getByPlaceholder("Chercher dans tes dictées").fill("devis");
    await page.getByRole("tab", { name: "Réglages" }).click();
    await page.getByRole("tab", { name: "Historique" }).click();
    expect(await page.getByPlaceholder("Chercher dans tes dictées").inputValue()).toBe("");
    await page.clock.runFor(200);
    await page.locator(".item").first().waitFor();
    // The search typed before leaving was never sent: it was dropped with the view.
    expect((await calls("history")).map((c) => c.args.q)).toEqual(["", ""]);
  });
});

describe("kept dictations", () => {
  const now = new Date(2026, 2, 3, 15, 0).getTime();
  const kept: KeptDictation[] = [
    { id: "2-0000000b", at: new Date(2026, 2, 3, 14, 5).getTime(), app: "Éditeur", failure: "Serveur injoignable.", sending: false },
    {
      id: "1-0000000a",
      at: new Date(2026, 2, 1, 9, 30).getTime(),
      app: null,
      failure: "Kivo s’est arrêté avant la réponse.",
      sending: false,
    },
  ];
  const history: HistoryItem[] = [{ id: 1, text: "Déjà là.", title: "", mode: "dictation", app: null, at: now - 1000 }];
  const openKept = async (config: NativeConfig = {}) => {
    const opened = await signedIn({ now, kept, history, state: { tab: "history" }, ...config });
    await opened.page.getByRole("button", { name: "Réessayer", exact: true }).first().waitFor();
    return opened;
  };
  const rows = (page: Page) => page.locator(".kept .item");

  it("lists them above the history: when, where, why, and the two buttons", async () => {
    const { page } = await openKept();
    await page.locator(".item .text").first().waitFor();
    expect(await rows(page).count()).toBe(2);
    expect(await rows(page).nth(0).locator(".meta").textContent()).toBe("Aujourd’hui, 14:05· Éditeur");
    expect(await rows(page).nth(0).locator(".failure").textContent()).toBe("Serveur injoignable.");
    expect(await rows(page).nth(1).locator(".meta").textContent()).toBe("1 mars, 09:30");
    expect(await rows(page).nth(1).locator(".failure").textContent()).toBe("Kivo s’est arrêté avant la réponse.");
    expect(await page.getByRole("button", { name: "Réessayer", exact: true }).count()).toBe(2);
    expect(await page.getByRole("button", { name: "Supprimer", exact: true }).count()).toBe(2);
    // Above the history entries, in the document's order as on the screen.
    const [keptTop, historyTop] = await Promise.all([
      page.locator(".kept").evaluate((e) => e.getBoundingClientRect().bottom),
      page
        .locator(".item .text")
        .first()
        .evaluate((e) => e.getBoundingClientRect().top),
    ]);
    expect(keptTop).toBeLessThanOrEqual(historyTop);
    await keep(page, "main-history-kept");
  });

  it("shows a try under way until its answer, then what is still kept", async () => {
    const { page, calls } = await openKept({ hold: ["retry_kept"] });
    const first = rows(page).nth(0);
    await first.getByRole("button", { name: "Réessayer", exact: true }).click();
    const busy = first.getByRole("button", { name: "Réessayer", exact: true });
    await page.waitForFunction(() => document.querySelector(".kept .item button")?.getAttribute("aria-busy") === "true");
    expect(await busy.isDisabled()).toBe(true);
    expect(await first.locator(".failure").textContent()).toBe("Envoi en cours…");
    await keep(page, "main-history-kept-sending");
    expect((await calls("retry_kept")).map((c) => c.args)).toEqual([{ id: "2-0000000b" }]);
    await release(page, "retry_kept");
    await page.waitForFunction(() => document.querySelectorAll(".kept .item").length === 1);
    expect(await rows(page).nth(0).locator(".failure").textContent()).toBe("Kivo s’est arrêté avant la réponse.");
  });

  it("keeps one whose try failed, with the new failure, ready to try again", async () => {
    const { page } = await openKept();
    await fail(page, "retry_kept", "Session expirée, reconnecte-toi.");
    await page.evaluate(() => (window.__kivo.kept[0].failure = "Session expirée, reconnecte-toi."));
    await rows(page).nth(0).getByRole("button", { name: "Réessayer", exact: true }).click();
    await page.waitForFunction(() => document.querySelector(".kept .failure")?.textContent === "Session expirée, reconnecte-toi.");
    expect(await rows(page).nth(0).getByRole("button", { name: "Réessayer", exact: true }).isDisabled()).toBe(false);
    expect(await rows(page).count()).toBe(2);
  });

  it("deletes one, and follows the native side's word that the list changed", async () => {
    const { page, calls } = await openKept({ history: [] });
    // The history is empty, but the page is not: no word that the dictations will show here.
    await page.waitForFunction(() => window.__kivo.calls.some((c) => c.cmd === "history"));
    await page.waitForTimeout(300);
    expect(await page.locator(".empty").count()).toBe(0);
    await rows(page).nth(1).getByRole("button", { name: "Supprimer", exact: true }).click();
    await page.waitForFunction(() => document.querySelectorAll(".kept .item").length === 1);
    expect((await calls("delete_kept")).map((c) => c.args)).toEqual([{ id: "1-0000000a" }]);
    // A dictation failed meanwhile: the native side says so, and the list is read again.
    await page.evaluate(() => {
      window.__kivo.kept.unshift({ id: "3-0000000c", at: Date.now(), app: null, failure: "Serveur injoignable.", sending: false });
      window.dispatchEvent(new CustomEvent("kivo:kept-updated", { detail: null }));
    });
    await page.waitForFunction(() => document.querySelectorAll(".kept .item").length === 2);
    // The last one sent: nothing kept, nothing drawn for them.
    await page.evaluate(() => {
      window.__kivo.kept = [];
      window.dispatchEvent(new CustomEvent("kivo:kept-updated", { detail: null }));
    });
    await page.waitForFunction(() => document.querySelector(".kept") === null);
    expect(await page.locator(".empty").textContent()).toBe("Tes dictées apparaîtront ici. Maintiens ton raccourci et parle.");
  });
});

describe("a view's timers", () => {
  // Keeps, in the page, the delay of every timer started and neither run nor cleared yet.
  const watchTimers = (page: Page) =>
    page.evaluate(() => {
      const live = new Map<unknown, number>();
      const [start, stop] = [window.setTimeout, window.clearTimeout];
      window.setTimeout = ((run: () => void, ms?: number) => {
        const id = start(() => {
          live.delete(id);
          run();
        }, ms);
        live.set(id, ms ?? 0);
        return id;
      }) as typeof window.setTimeout;
      window.clearTimeout = ((id?: number) => {
        live.delete(id);
        stop(id);
      }) as typeof window.clearTimeout;
      (window as unknown as { __pending: () => number[] }).__pending = () => [...live.values()];
    });
  const pending = (page: Page) => page.evaluate(() => (window as unknown as { __pending: () => number[] }).__pending());

  // Each case: the view, how its timer is started, the tab that replaces the view, the timer's
  // delay; the answer to the command comes before or after the user left.
  const views = {
    Enregistré: {
      tab: "Réglages",
      start: (page: Page) => page.getByRole("switch", { name: "Sons", exact: true }).click(),
      cmd: "save_settings",
      away: "Historique",
      ms: 1500,
    },
    Copié: {
      tab: "Historique",
      start: (page: Page) => page.locator(".item").first().getByRole("button").click(),
      cmd: "copy_text",
      away: "Réglages",
      ms: 1400,
    },
  };
  it.each<[keyof typeof views, "before" | "after"]>([
    ["Enregistré", "before"],
    ["Enregistré", "after"],
    ["Copié", "before"],
    ["Copié", "after"],
  ])("%s: none is left once the view is gone, the answer coming %s the user left", async (name, when) => {
    const view = views[name];
    const { page, calls } = await signedIn({ history: entries });
    await page.getByRole("tab", { name: view.tab }).click();
    await (view.tab === "Historique" ? page.locator(".item").first() : page.getByRole("switch", { name: "Sons", exact: true })).waitFor();
    await watchTimers(page);
    // Let the view's effects run, as they have long before any user acts; then stop the clock so
    // that no timer runs by itself.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 100))));
    await pauseAt(page);
    if (when === "after") await hold(page, view.cmd);
    await view.start(page);
    await page.waitForFunction((c) => window.__kivo.calls.some((call) => call.cmd === c), view.cmd);
    if (when === "before") expect(await pending(page)).toContain(view.ms);
    await page.getByRole("tab", { name: view.away }).click();
    // A few frames pass, as they do before any answer comes back from the native side.
    await page.clock.runFor(100);
    if (when === "after") expect(await release(page, view.cmd)).toBe(1);
    // The answer has been handled (a save refreshes the page after it).
    if (view.cmd === "save_settings")
      await page.waitForFunction(() => {
        const calls = window.__kivo.calls;
        return calls.slice(calls.findIndex((c) => c.cmd === "save_settings")).some((c) => c.cmd === "app_state");
      });
    expect(await calls(view.cmd)).toHaveLength(1);
    expect((await pending(page)).filter((ms) => ms === view.ms)).toEqual([]);
  });
});

describe("refreshing", () => {
  it("follows open-tab, window focus, and a tab handed out by the state", async () => {
    const { page, calls } = await signedIn();
    await page.getByRole("tab", { name: "Réglages" }).waitFor();
    const count = async () => (await calls("app_state")).length;
    const start = await count();

    await page.evaluate(() => window.dispatchEvent(new CustomEvent("kivo:open-tab", { detail: "history" })));
    await page.getByPlaceholder("Chercher dans tes dictées").waitFor();
    expect(await count()).toBe(start + 1);

    await page.evaluate(() => window.dispatchEvent(new CustomEvent("kivo:open-tab", { detail: "anything" })));
    await page.getByRole("button", { name: "Rechercher une mise à jour" }).waitFor();
    expect(await count()).toBe(start + 2);

    await page.evaluate(() => (window.__kivo.state.tab = "history"));
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.getByPlaceholder("Chercher dans tes dictées").waitFor();
    expect(await count()).toBe(start + 3);
  });

  it("never goes back to an older state when refreshes answer out of order", async () => {
    const { page } = await signedIn();
    await page.getByRole("switch", { name: "Sons", exact: true }).waitFor();
    await hold(page, "app_state");
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.evaluate(() => (window.__kivo.state.settings.sounds = false));
    // Answers are computed on release; the first (older) one is made to carry the old value.
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await release(page, "app_state", true);
    await page.waitForFunction(() => document.querySelector("[aria-label='Sons']")?.getAttribute("aria-checked") === "false");
    await page.evaluate(() => (window.__kivo.state.settings.sounds = true));
    await release(page, "app_state");
    await page.waitForTimeout(100);
    expect(await switchState(page, "Sons")).toBe("false");
  });
});

describe("look", () => {
  it("fits the smallest window: nothing wider than it, and the sign-in button reachable", async () => {
    const small = { width: 620, height: 520 };
    const { page: signIn } = await browser.open("/index.html", {}, small);
    const button = signIn.getByRole("button", { name: "Se connecter" });
    await signIn.getByLabel("E-mail").fill("lea@example.fr");
    await signIn.getByLabel("Mot de passe").fill("wrong");
    await button.click();
    await signIn.getByRole("alert").waitFor();
    // With the error line the form is taller than the window: it scrolls, and its top stays on
    // the page rather than being pushed above it.
    expect(await signIn.evaluate(() => document.querySelector(".logo")!.getBoundingClientRect().top)).toBeGreaterThanOrEqual(38);
    await button.scrollIntoViewIfNeeded();
    const box = (await button.boundingBox())!;
    expect(box.y >= 0 && box.y + box.height <= small.height).toBe(true);
    await keep(signIn, "main-sign-in-smallest");

    const { page } = await browser.open("/index.html", { state: lea }, small);
    await page.getByRole("switch", { name: "Sons", exact: true }).waitFor();
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBe(small.width);
    await keep(page, "main-settings-smallest");
  });

  it("uses the palette, fonts and sizes of the design", async () => {
    const { page } = await openMain();
    await page.getByRole("button", { name: "Se connecter" }).waitFor();
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    const style = await page.evaluate(() => {
      const css = (sel: string) => getComputedStyle(document.querySelector(sel)!);
      const button = css(".signin .btn.primary");
      return {
        body: [css("body").fontFamily, css("body").fontSize, css("body").lineHeight],
        title: [css(".signin h1").fontFamily, css(".signin h1").fontSize, css(".signin h1").fontWeight],
        button: [button.width, button.paddingTop, button.paddingLeft, button.color, button.fontWeight],
        logo: [css(".signin .logo").width, css(".signin .logo").height],
        fonts: ["Satoshi", "Cormorant"].map((f) => document.fonts.check(`16px ${f}`)),
      };
    });
    expect(style).toEqual({
      body: ['Satoshi, system-ui, "Segoe UI", sans-serif', "15px", "22.5px"],
      title: ["Cormorant, serif", "44px", "500"],
      button: ["340px", "12px", "16px", "rgb(26, 19, 11)", "600"],
      logo: ["96px", "96px"],
      fonts: [true, true],
    });
  });
});
