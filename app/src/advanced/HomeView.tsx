import type { RiskClass, ScanReport, VolumeInfo } from '../bridge/replies';
import { diskName } from '../format/agent';
import { formatBytes } from '../format/text';
import { Icon } from '../ui/Icon';
import { HEADING } from '../ui/keyboardPlace';
import { PageHead } from './PageHead';

interface HomeViewProps {
  report: ScanReport | null;
  volume: VolumeInfo | null;
  scanning: boolean;
  onRescan: () => void;
  onClean: (cls: RiskClass) => void;
  onProjects: () => void;
}

// A segment's share of the bar, in percent: never past the whole bar, nothing on an empty base.
export function share(bytes: number, base: number): number {
  return base === 0 ? 0 : Math.min(100, (bytes / base) * 100);
}

// The scan's duration in seconds with one decimal and a decimal point, counted in whole tenths
// so that a time exactly halfway (1150 ms) rounds up.
export function seconds(ms: number): string {
  const tenths = Math.round(ms / 100);
  return `${Math.floor(tenths / 10)}.${tenths % 10}`;
}

// What can be freed, by risk class: the disk's use, the cleanable total, the class bar and the
// three class tiles with their actions.
export function HomeView({ report, volume, scanning, onRescan, onClean, onProjects }: HomeViewProps) {
  if (!report) {
    return (
      <div className="page">
        <PageHead
          eyebrow="Sorvane"
          title={scanning ? 'Analisando o seu disco…' : 'Pronto para analisar'}
          lead="O app só lê nesta etapa. Nada é apagado."
        />
      </div>
    );
  }

  const { regenerable_bytes: reg, recoverable_bytes: rec, protected_bytes: prot } = report.totals;
  const cleanable = reg + rec;
  // The disk's used space when it is known, so each segment is that class's share of the disk.
  const base = volume ? volume.used : reg + rec + prot;
  // What can go is cleaned from its tile; what is protected can only be archived (the projects).
  const tiles = [
    {
      code: 'reg',
      label: 'Regenerável',
      bytes: reg,
      text: 'Limpar',
      button: 'btn primary',
      disabled: reg === 0,
      action: () => onClean('regenerable'),
    },
    {
      code: 'rec',
      label: 'Recuperável',
      bytes: rec,
      text: 'Revisar',
      button: 'btn soft',
      disabled: rec === 0,
      action: () => onClean('recoverable'),
    },
    {
      code: 'irr',
      label: (
        <>
          <Icon name="lock" size={15} /> Protegido
        </>
      ),
      bytes: prot,
      text: 'Arquivar',
      button: 'btn danger',
      disabled: false,
      action: onProjects,
    },
  ];

  return (
    <div className="page">
      <div className="head-row">
        <p className="eyebrow" {...HEADING}>
          {volume
            ? `${diskName} · ${formatBytes(volume.used)} de ${formatBytes(volume.total)} usados`
            : 'Seu disco'}
        </p>
        <button className="btn ghost small" onClick={onRescan} disabled={scanning}>
          <Icon name="refresh" size={15} className={scanning ? 'spin' : undefined} />
          {scanning ? 'Analisando…' : 'Analisar de novo'}
        </button>
      </div>
      <div>
        <p className="hero-num">{formatBytes(cleanable)}</p>
        <p className="hero-line">podem ser recuperados sem tocar nos seus projetos</p>
      </div>
      <div className="bar" role="img" aria-label="Uso do disco por classe de risco">
        <div className="c-reg" style={{ width: `${share(reg, base)}%` }} />
        <div className="c-rec" style={{ width: `${share(rec, base)}%` }} />
        <div className="c-irr" style={{ width: `${share(prot, base)}%` }} />
      </div>
      <div className="tiles">
        {tiles.map((tile) => (
          <div key={tile.code} className={`tile ${tile.code}`}>
            <p className="k">{tile.label}</p>
            <p className="v">{formatBytes(tile.bytes)}</p>
            <button className={tile.button} disabled={tile.disabled} onClick={tile.action}>
              {tile.text}
            </button>
          </div>
        ))}
      </div>
      {report.warnings.map((warning, i) => (
        <p key={i} className="note warn">
          {warning}
        </p>
      ))}
      <p className="sub">
        Análise feita em {seconds(report.took_ms)} s. Originais e projetos ficam sempre protegidos: o app só
        oferece arquivá-los.
      </p>
    </div>
  );
}
