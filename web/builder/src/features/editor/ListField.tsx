// A list edited as text, one entry a line. The text stays as typed (a new
// empty line included) while the list it gives goes to the draft.
import { TextAreaField } from '@orvik/design';
import { useState } from 'react';

export function ListField({
  label,
  hint,
  error,
  items,
  parse,
  onChange,
  rows = 3,
}: {
  label: string;
  hint?: string;
  error?: string | null;
  items: string[];
  parse: (text: string) => string[];
  onChange: (items: string[]) => void;
  rows?: number;
}) {
  const [text, setText] = useState(() => items.join('\n'));
  return (
    <TextAreaField
      label={label}
      hint={hint}
      error={error ?? undefined}
      rows={rows}
      value={text}
      spellCheck={false}
      className="mono"
      onChange={(event) => {
        setText(event.target.value);
        onChange(parse(event.target.value));
      }}
    />
  );
}
