import { describe, expect, it } from "vitest";
import {
  formFrom,
  formValid,
  initialMethod,
  keyChanged,
  portFromField,
  probeProfile,
  savedPin,
  wireProfile,
  type ConnectForm,
} from "./connect";
import type { HostIdentity } from "./types";

const saved = { host: "Files.Example.ORG", port: 22, username: "me", expectedFingerprint: "SHA256:pin" };
const form = (over: Partial<ConnectForm>): ConnectForm => ({ host: "h", port: 22, username: "u", ...over });

describe("saved pin of the dialog", () => {
  it.each([
    ["same host typed in lower case with blanks", "  files.example.org ", 22, "SHA256:pin"],
    ["same host, another port", "files.example.org", 2222, ""],
    ["another host", "other.example.org", 22, ""],
  ])("%s", (_n, host, port, pin) => {
    expect(savedPin(form({ host, port, username: "someone-else" }), saved)).toBe(pin);
  });
});

describe("changed key", () => {
  const probe: HostIdentity = { host: "h", port: 22, keyType: "Ed25519", fingerprint: "SHA256:new", pinned: false };
  it.each([
    ["no probe yet", null, "SHA256:old", false],
    ["nothing pinned", probe, "", false],
    ["pin equals offered", probe, "SHA256:new", false],
    ["pin differs", probe, "SHA256:old", true],
    ["the comparison is exact", probe, "sha256:new", true],
  ])("%s", (_n, p, pin, expected) => {
    expect(keyChanged(p, pin)).toBe(expected);
  });
});

describe("valid form", () => {
  it.each([
    ["complete", form({}), true],
    ["host only blanks", form({ host: "  " }), false],
    ["username only blanks", form({ username: "\t" }), false],
    ["empty port field", form({ port: portFromField("") }), false],
    ["port 0", form({ port: 0 }), false],
    ["port 70000", form({ port: 70000 }), false],
    ["port 22.5", form({ port: portFromField("22.5") }), false],
    ["port not a number", form({ port: portFromField("abc") }), false],
    ["port 1", form({ port: 1 }), true],
    ["port 65535", form({ port: 65535 }), true],
  ])("%s", (_n, f, expected) => {
    expect(formValid(f)).toBe(expected);
  });
});

describe("what reaches the core", () => {
  const typed = form({
    host: " h.example ",
    username: " me ",
    password: " pw ",
    privateKeyPath: " ~/.ssh/id ",
    keyPassphrase: " pass ",
  });

  it("the probe sends the trimmed host, no user name and no secret", () => {
    expect(probeProfile(typed, "SHA256:pin")).toStrictEqual({
      host: "h.example",
      port: 22,
      username: "",
      expectedFingerprint: "SHA256:pin",
    });
  });

  it.each([
    ["agent", typed, {}],
    ["password", typed, { password: " pw " }],
    ["key", typed, { privateKeyPath: " ~/.ssh/id ", keyPassphrase: " pass " }],
    ["password", form({}), {}],
    ["key", form({ privateKeyPath: "/k" }), { privateKeyPath: "/k" }],
    ["password", form({ password: "" }), { password: "" }],
  ] as const)("method %s sends only its own secrets, untrimmed", (method, f, secrets) => {
    const profile = wireProfile(f, method, "SHA256:f");
    expect(profile).toStrictEqual({
      host: f.host.trim(),
      port: 22,
      username: f.username.trim(),
      expectedFingerprint: "SHA256:f",
      ...secrets,
    });
    // Left-out members are absent from the JSON, not null.
    expect(JSON.parse(JSON.stringify(profile))).toStrictEqual(profile);
  });
});

describe("dialog opening", () => {
  it.each([
    [{}, "agent"],
    [{ password: "pw" }, "password"],
    [{ privateKeyPath: "/k", password: "pw" }, "key"],
    [{ password: "" }, "agent"],
  ])("profile %j opens with method %s", (secrets, method) => {
    expect(initialMethod({ ...saved, ...secrets })).toBe(method);
  });

  it("fills the form from secrets still in memory", () => {
    expect(formFrom({ ...saved, password: "pw" })).toStrictEqual({
      host: saved.host,
      port: 22,
      username: "me",
      password: "pw",
    });
  });
});
