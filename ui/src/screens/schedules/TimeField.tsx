// A time of day as "HH:MM" on the 24-hour clock, the way the rule texts write it. The
// browser's own time control draws the hours of the browser's locale, with its AM and PM,
// whatever the page's language: this one is a text the user types, sent as typed (the back
// end's check answers a time it cannot read).
export function TimeField({ id, value, onInput }: { id: string; value: string; onInput: (value: string) => void }) {
  return (
    <input
      id={id}
      class="sk-input"
      type="text"
      inputMode="numeric"
      autocomplete="off"
      spellcheck={false}
      maxLength={5}
      placeholder="09:00"
      value={value}
      onInput={(e) => onInput(e.currentTarget.value)}
    />
  );
}
