import { visiblePath } from "../lib/text";

// A name or path inside a line of other text: in its visible form, and isolated left to right,
// so that right-to-left letters in it cannot move the words and numbers beside it; its white
// space kept as it is.
export function InlineName({ text }: { text: string }) {
  return (
    <bdi dir="ltr" className="name-wrap">
      {visiblePath(text)}
    </bdi>
  );
}
