// Small rules of the frame: the device label, the effective theme and the top bar's crumb.
import { baseName } from "../lib/text";

export function deviceLabel(platform: string): string {
  if (/mac/i.test(platform)) return "This Mac";
  if (/win/i.test(platform)) return "This PC";
  return "This device";
}

export function effectiveTheme(preference: string, systemDark: boolean): string {
  if (preference === "system") return systemDark ? "dark" : "light";
  return preference;
}

export type ViewName = "Files" | "Connections" | "Archives" | "Transfers" | "Settings";

export interface CrumbInputs {
  view: ViewName;
  connected: boolean;
  host: string;
  device: string;
  inspectedPath: string | null;
}

export function crumbDetail(input: CrumbInputs): string {
  switch (input.view) {
    case "Files":
      return input.connected ? input.host : input.device;
    case "Archives":
      return input.inspectedPath ? baseName(input.inspectedPath) : "Local archives";
    case "Connections":
      return "Saved server";
    case "Settings":
      return "Preferences";
    case "Transfers":
      return "Queue";
  }
}
