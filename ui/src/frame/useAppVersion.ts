import { useEffect, useState } from "react";
import { appVersion } from "../bridge/platform";

// The program's version, asked of the shell once; "" until it answers or outside the shell.
export function useAppVersion(inShell: boolean): string {
  const [version, setVersion] = useState("");
  useEffect(() => {
    if (!inShell) return;
    let alive = true;
    appVersion().then(
      (v) => alive && setVersion(v),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [inShell]);
  return version;
}
