// Small drawn glyphs, so that no picture file is needed for them.
import type { EntryKind } from "../bridge/records";

export function FolderGlyph({ size = 16 }: { size?: number }) {
  return (
    <svg className="glyph folder-glyph" width={size} height={size} viewBox="0 0 16 16" aria-hidden="true">
      <path d="M1.5 4a1.5 1.5 0 0 1 1.5-1.5h3l1.5 1.5H13A1.5 1.5 0 0 1 14.5 5.5v6A1.5 1.5 0 0 1 13 13H3a1.5 1.5 0 0 1-1.5-1.5z" />
    </svg>
  );
}

export function FileGlyph({ size = 16 }: { size?: number }) {
  return (
    <svg className="glyph file-glyph" width={size} height={size} viewBox="0 0 16 16" aria-hidden="true">
      <path d="M4 1.5h5l3.5 3.5v9a.5.5 0 0 1-.5.5H4a.5.5 0 0 1-.5-.5V2a.5.5 0 0 1 .5-.5z M9 1.5V5h3.5" />
    </svg>
  );
}

export function LinkGlyph({ size = 16 }: { size?: number }) {
  return (
    <svg className="glyph link-glyph" width={size} height={size} viewBox="0 0 16 16" aria-hidden="true">
      <rect x="2.5" y="2.5" width="11" height="11" rx="2" />
    </svg>
  );
}

export function KindGlyph({ kind }: { kind: EntryKind }) {
  if (kind === "directory") return <FolderGlyph />;
  if (kind === "symlink") return <LinkGlyph />;
  return <FileGlyph />;
}
