// The text a view shows for a rejected command: a refusal text as it came, anything else (an
// error of the demonstration or of the module loader) in its text form, "Error: ..." included.
export function failureText(reason: unknown): string {
  return typeof reason === 'string' ? reason : String(reason);
}
