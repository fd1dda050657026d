// The archive glyph: a box in the archive colour with a lighter top edge.
export function ArchiveGlyph({ size = 40 }: { size?: number }) {
  return (
    <svg className="archive-glyph" width={size} height={size} viewBox="0 0 40 40" aria-hidden="true">
      <rect x="5" y="11" width="30" height="24" rx="4" fill="#989600" />
      <rect x="3" y="5" width="34" height="9" rx="3" fill="#aaa60c" />
      <rect x="16" y="17" width="8" height="3" rx="1.5" fill="#fff" opacity="0.85" />
    </svg>
  );
}
