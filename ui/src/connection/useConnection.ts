import { useCallback, useRef, useState } from "react";
import { EMPTY_PROFILE, type SftpProfile } from "../bridge/records";
import { readProfile, removeProfile, writeProfile } from "../lib/storage";
import { useLatest } from "../lib/useLatest";
import { withoutSecrets } from "./connect";

// The saved server and whether a verified session to it is open. Every change of session raises
// the generation, so work begun for an earlier session can tell that it is stale.
export function useConnection() {
  const [profile, setProfile] = useState<SftpProfile>(() => readProfile());
  const [connected, setConnected] = useState(false);
  const generation = useRef(0);
  const latest = useLatest({ profile, connected });

  const opened = useCallback((wire: SftpProfile) => {
    generation.current += 1;
    setProfile(wire);
    setConnected(true);
    writeProfile(wire);
  }, []);

  const closed = useCallback(() => {
    generation.current += 1;
    setConnected(false);
    setProfile((p) => withoutSecrets(p));
  }, []);

  const forgotten = useCallback(() => {
    removeProfile();
    setProfile({ ...EMPTY_PROFILE });
  }, []);

  return { profile, connected, latest, generation, opened, closed, forgotten };
}
