// The demonstration's sample home: findings, quarantine, settings, folder maps and volume.
import type { Entry, FoundItem, MapNode, RiskClass, Settings, VolumeInfo } from '../replies';

export const HOME = '/Users/demo';
const DAY = 86400;

const DESCRIPTIONS: Record<string, string> = {
  'adobe-camera-raw-cache': 'Cache de miniaturas e de processamento de RAW. Recriado automaticamente.',
  'adobe-media-cache':
    'Mídia conformada e arquivos de áudio de pico. O Adobe recria quando o projeto é aberto.',
  'resolve-cache':
    'Cache de render e de mídia otimizada (CacheClip). O Resolve gera de novo quando precisa.',
  'app-caches':
    'Pasta de cache em ~/Library/Caches. O app recria, mas pode abrir mais devagar na primeira vez.',
  'lightroom-previews': 'Pasta Previews.lrdata do catálogo. Recriada ao reabrir o catálogo.',
  trash: 'Já está na Lixeira. Vai para a quarentena do Sorvane antes de sumir de vez.',
  'old-downloads': 'Arquivo grande em Downloads, sem mexer há mais de 90 dias.',
  'stale-project': 'Só é possível arquivar, nunca apagar.',
};

type Row = [string, string, string, string, RiskClass, string, number, number, string[]?];

const FINDINGS: Row[] = [
  ['a1', 'adobe-camera-raw-cache', 'Lightroom, Photoshop e Camera Raw', 'Cache do Camera Raw', 'regenerable',
    'Library/Caches/Adobe Camera Raw 2', 23_100_000_000, 2, ['Adobe Lightroom Classic']],
  ['a2', 'resolve-cache', 'DaVinci Resolve', 'Cache do DaVinci Resolve', 'regenerable',
    'Movies/CacheClip', 14_600_000_000, 12],
  ['a3', 'adobe-media-cache', 'Adobe Premiere Pro e After Effects', 'Cache de mídia do Adobe', 'regenerable',
    'Library/Application Support/Adobe/Common/Media Cache Files', 6_800_000_000, 1],
  ['a4', 'app-caches', 'Aplicativos', 'Cache de aplicativo: Google', 'regenerable',
    'Library/Caches/Google', 1_900_000_000, 0],
  ['a5', 'lightroom-previews', 'Lightroom Classic', 'Prévias do Lightroom (Catálogo Previews.lrdata)', 'regenerable',
    'Pictures/Lightroom/Catálogo Previews.lrdata', 750_000_000, 5, ['Adobe Lightroom Classic']],
  ['f1', 'fix-corrupt-preference', 'Sistema', 'Preferência corrompida: com.adobe.Photoshop.uxp.plist', 'recoverable',
    'Library/Preferences/com.adobe.Photoshop.uxp.plist', 0, 3],
  ['f2', 'fix-broken-launch-agent', 'Sistema', 'Item de inicialização quebrado: com.antigo.helper.plist', 'recoverable',
    'Library/LaunchAgents/com.antigo.helper.plist', 1_200, 90],
  ['b1', 'trash', 'Sistema', 'Item na Lixeira: Exports antigos', 'recoverable',
    '.Trash/Exports antigos', 18_400_000_000, 40],
  ['b2', 'old-downloads', 'Downloads', 'Download antigo e grande: bruto.zip', 'recoverable',
    'Downloads/bruto.zip', 2_300_000_000, 160],
  ['p1', 'stale-project', 'Projetos', 'Projeto parado: Casamento na fazenda', 'irreplaceable',
    'Movies/Casamento na fazenda', 82_000_000_000, 240],
  ['p2', 'stale-project', 'Projetos', 'Projeto parado: Reels da maratona', 'irreplaceable',
    'Movies/Reels da maratona', 64_000_000_000, 180],
  ['p3', 'stale-project', 'Projetos', 'Projeto parado: Clipe da praia', 'irreplaceable',
    'Movies/Clipe da praia', 41_000_000_000, 150],
];

export function sampleFindings(): FoundItem[] {
  return FINDINGS.map(([id, rule_id, app, label, cls, path, size_bytes, age_days, closed]) => ({
    id,
    rule_id,
    app,
    label,
    description: DESCRIPTIONS[rule_id] ?? '',
    class: cls,
    path: `${HOME}/${path}`,
    size_bytes,
    age_days,
    requires_closed: closed ?? [],
  }));
}

// `now` in Unix seconds with its fraction: the moment the demonstration is loaded.
export function sampleEntries(now: number): Entry[] {
  return [
    {
      id: 'q1',
      original_path: `${HOME}/Movies/Exports antigos`,
      stored_path: '/q/q1/Exports antigos',
      label: 'Exports antigos (23)',
      rule_id: 'old-downloads',
      class: 'recoverable',
      size_bytes: 18_400_000_000,
      quarantined_at: now - 18 * DAY,
      expires_at: now + 12 * DAY,
    },
    {
      id: 'q2',
      original_path: `${HOME}/Library/Caches/Homebrew`,
      stored_path: '/q/q2/Homebrew',
      label: 'Cache de aplicativo: Homebrew',
      rule_id: 'app-caches',
      class: 'regenerable',
      size_bytes: 149_000_000,
      quarantined_at: now - 27 * DAY,
      expires_at: now + 3 * DAY,
    },
  ];
}

export function sampleSettings(): Settings {
  return { protected_dirs: [`${HOME}/Movies/Entregues`], quarantine_days: 30 };
}

function folder(dir: string, rows: [string, number, boolean, RiskClass][]): MapNode[] {
  return rows.map(([name, size_bytes, is_dir, cls]) => ({
    name,
    path: `${dir}/${name}`,
    size_bytes,
    is_dir,
    class: cls,
  }));
}

// The only two folders the demonstration can map; keyed by path.
export const SAMPLE_MAPS: ReadonlyMap<string, MapNode[]> = new Map([
  [
    HOME,
    folder(HOME, [
      ['Movies', 205_000_000_000, true, 'irreplaceable'],
      ['Library', 111_000_000_000, true, 'irreplaceable'],
      ['Pictures', 41_000_000_000, true, 'irreplaceable'],
      ['Documents', 16_000_000_000, true, 'irreplaceable'],
      ['Downloads', 9_000_000_000, true, 'recoverable'],
    ]),
  ],
  [
    `${HOME}/Movies`,
    folder(`${HOME}/Movies`, [
      ['Casamento na fazenda', 82_000_000_000, true, 'irreplaceable'],
      ['Reels da maratona', 64_000_000_000, true, 'irreplaceable'],
      ['Clipe da praia', 41_000_000_000, true, 'irreplaceable'],
      ['CacheClip', 14_600_000_000, true, 'regenerable'],
      ['intro.mov', 3_200_000_000, false, 'irreplaceable'],
    ]),
  ],
]);

export const SAMPLE_VOLUME: VolumeInfo = {
  total: 1_000_000_000_000,
  free: 404_000_000_000,
  used: 596_000_000_000,
};
