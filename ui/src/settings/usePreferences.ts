import { useCallback, useEffect, useState } from "react";
import { addBookmark, removeBookmark } from "../files/browse";
import { readBookmarks, readShowHidden, writeBookmarks, writeShowHidden, type Bookmark } from "../lib/storage";
import { useLatest } from "../lib/useLatest";
import { uuidV4 } from "../lib/uuid";

// The preferences Settings changes and the Files view and the sidebar follow.
export function usePreferences() {
  const [showHidden, setShowHidden] = useState(readShowHidden);
  const [bookmarks, setBookmarks] = useState<Bookmark[]>(readBookmarks);

  useEffect(() => {
    writeShowHidden(showHidden);
  }, [showHidden]);

  const latest = useLatest(bookmarks);
  const change = useCallback(
    (edit: (list: Bookmark[]) => Bookmark[]) => {
      const list = edit(latest.current);
      setBookmarks(list);
      writeBookmarks(list);
    },
    [latest],
  );
  const addFolder = useCallback((path: string) => change((list) => addBookmark(list, path, uuidV4())), [change]);
  const removeFolder = useCallback((id: string) => change((list) => removeBookmark(list, id)), [change]);

  return { showHidden, setShowHidden, bookmarks, addFolder, removeFolder };
}
