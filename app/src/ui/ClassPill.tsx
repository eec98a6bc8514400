import type { RiskClass } from '../bridge/replies';
import { Icon } from './Icon';
import { RISK } from './risk';

// The label of a risk class; only what is never deleted carries the lock.
export function ClassPill({ cls }: { cls: RiskClass }) {
  const { code, label } = RISK[cls];
  return (
    <span className={`pill ${code}`}>
      {cls === 'irreplaceable' && <Icon name="lock" size={12} />}
      {label}
    </span>
  );
}
