import { describe, expect, it } from "vitest";
import { emailMalformed, emailMissing, isEmailAddress, passwordMissing, signInProblems } from "../src/main/signin";

describe("what counts as an e-mail address", () => {
  it.each([
    "lea@example.fr",
    "lea.martin+kivo@mail.example.co.uk",
    "o'neil@example.ie",
    "léa@exemple.fr",
    "lea@bücher.de",
    "lea@xn--bcher-kva.de",
    "l@e.fr",
    "lea_m-2@sub-domain.example.com",
    "lea@example.museum",
    "LEA@EXAMPLE.FR",
    "1234@example.fr",
  ])("takes %s", (text) => {
    expect(isEmailAddress(text)).toBe(true);
  });

  it.each([
    ["no domain name", "lea@example"],
    ["nothing but the name", "lea"],
    ["nothing before the @", "@example.fr"],
    ["nothing after the @", "lea@"],
    ["two @", "lea@mail@example.fr"],
    ["a blank inside", "lea martin@example.fr"],
    ["a blank in the domain", "lea@exa mple.fr"],
    ["a tab", "lea@example.fr\t"],
    ["a non-breaking space", "lea\u00a0@example.fr"],
    ["a trailing dot", "lea@example.fr."],
    ["two dots in the domain", "lea@example..fr"],
    ["a dot first in the domain", "lea@.example.fr"],
    ["a dot ending the name", "lea.@example.fr"],
    ["two dots in the name", "lea..martin@example.fr"],
    ["a one-letter top name", "lea@example.f"],
    ["a numeric top name", "lea@192.168.1.10"],
    ["a hyphen starting a label", "lea@-example.fr"],
    ["a hyphen ending a label", "lea@example-.fr"],
    ["a comma", "lea,martin@example.fr"],
    ["angle brackets", "<lea@example.fr>"],
    ["a control character", "lea\u0000@example.fr"],
    ["too long", `${"a".repeat(64)}@${"b".repeat(63)}.${"c".repeat(63)}.${"d".repeat(63)}.fr`],
  ])("refuses %s: %j", (_, text) => {
    expect(isEmailAddress(text)).toBe(false);
  });
});

describe("what stops the form", () => {
  it.each<[string, string, ReturnType<typeof signInProblems>]>([
    ["", "", { email: emailMissing, password: passwordMissing }],
    ["lea@example.fr", "", { password: passwordMissing }],
    ["lea@example", "kivo-demo", { email: emailMalformed }],
    ["", "kivo-demo", { email: emailMissing }],
    ["lea@example.fr", "kivo-demo", {}],
    // A password is taken as typed, blanks and all.
    ["lea@example.fr", " ", {}],
  ])("%j and %j", (email, password, problems) => {
    expect(signInProblems(email, password)).toEqual(problems);
  });
});
