import type { RiskClass } from '../bridge/replies';

// Each risk class's short code (which names its style classes: `pill reg`, `tile reg`), its
// label, and the class that colours its share of a bar.
export const RISK: Record<RiskClass, { code: 'reg' | 'rec' | 'irr'; label: string; bar: string }> = {
  regenerable: { code: 'reg', label: 'Regenerável', bar: 'c-reg' },
  recoverable: { code: 'rec', label: 'Recuperável', bar: 'c-rec' },
  irreplaceable: { code: 'irr', label: 'Insubstituível', bar: 'c-irr' },
};
