// Rules of the connect dialog: which pin counts, when a key changed, when the form may be sent,
// and exactly which members reach the core.
import type { HostIdentity, SftpProfile } from "../bridge/records";

export type SignInMethod = "agent" | "key" | "password";

export interface ConnectForm {
  host: string;
  port: number;
  username: string;
  // undefined: the field never held a value in this dialog.
  password?: string;
  privateKeyPath?: string;
  keyPassphrase?: string;
}

export function formFrom(profile: SftpProfile): ConnectForm {
  const form: ConnectForm = { host: profile.host, port: profile.port, username: profile.username };
  if (profile.password !== undefined) form.password = profile.password;
  if (profile.privateKeyPath !== undefined) form.privateKeyPath = profile.privateKeyPath;
  if (profile.keyPassphrase !== undefined) form.keyPassphrase = profile.keyPassphrase;
  return form;
}

export function initialMethod(profile: SftpProfile): SignInMethod {
  if (profile.privateKeyPath) return "key";
  if (profile.password) return "password";
  return "agent";
}

function sameHost(a: string, b: string): boolean {
  return a.trim().toLowerCase() === b.trim().toLowerCase();
}

// The pin only belongs to the same host and port; the username plays no part.
export function savedPin(form: ConnectForm, current: SftpProfile): string {
  return sameHost(form.host, current.host) && form.port === current.port ? current.expectedFingerprint : "";
}

export function keyChanged(probe: HostIdentity | null, pin: string): boolean {
  return probe !== null && pin !== "" && probe.fingerprint !== pin;
}

export function validPort(port: number): boolean {
  return Number.isInteger(port) && port >= 1 && port <= 65535;
}

export function formValid(form: ConnectForm): boolean {
  return form.host.trim() !== "" && form.username.trim() !== "" && validPort(form.port);
}

// The probe carries no user name and never a secret.
export function probeProfile(form: ConnectForm, pin: string): SftpProfile {
  return { host: form.host.trim(), port: form.port, username: "", expectedFingerprint: pin };
}

// Only the chosen method's secrets are sent, and never trimmed.
export function wireProfile(form: ConnectForm, method: SignInMethod, fingerprint: string): SftpProfile {
  const profile: SftpProfile = {
    host: form.host.trim(),
    port: form.port,
    username: form.username.trim(),
    expectedFingerprint: fingerprint,
  };
  if (method === "password" && form.password !== undefined) profile.password = form.password;
  if (method === "key") {
    profile.privateKeyPath = form.privateKeyPath ?? "";
    if (form.keyPassphrase !== undefined) profile.keyPassphrase = form.keyPassphrase;
  }
  return profile;
}

// The port field's text as the number the form keeps: an empty field is 0.
export function portFromField(text: string): number {
  return text.trim() === "" ? 0 : Number(text);
}

export function withoutSecrets(profile: SftpProfile): SftpProfile {
  return {
    host: profile.host,
    port: profile.port,
    username: profile.username,
    expectedFingerprint: profile.expectedFingerprint,
  };
}
