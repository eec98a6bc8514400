// How a view shows a refusal or a failure: the text exactly as it came, in an error note that
// assistive technology announces when it appears. Nothing is drawn while there is no text.
export function ErrorNote({ text, className }: { text: string | null; className?: string }) {
  if (text === null) return null;
  return (
    <p className={className ? `note err ${className}` : 'note err'} role="alert">
      {text}
    </p>
  );
}
