// A window whose native side answers for a home full of long names: a long user name, folder and
// file names without a blank to break at, bundle identifiers, long application names, long
// refusal and failure texts, and many findings. Every view of the page can be opened on it.
import type { Page } from '@playwright/test';

export const USER_HOME = '/Users/ana-beatriz-de-oliveira-santos-produtora-audiovisual';
export const LONG_FOLDER = 'Casamento_Fazenda_Santa_Maria_2024_Entrega_Final_v3_COLOR_GRADED_4K_ProRes';
export const LONG_APP = 'Adobe Premiere Pro 2025 (Beta) com Plug-ins de Terceiros Instalados';
export const LONG_PATH = `${USER_HOME}/Movies/${LONG_FOLDER}/Brutos/Camera_A/${LONG_FOLDER}_cam_A_0001.braw`;

export async function withLongNames(page: Page) {
  await page.addInitScript(
    ({ home, folder, app, longPath }) => {
      const bundle = 'com.adobe.AfterEffects.CrashReporterHelper.ExtremelyLongBundleIdentifier.v2025';
      const item = (i: number, cls: string, extra: Record<string, unknown> = {}) => ({
        id: i.toString(16).padStart(12, '0'),
        rule_id: cls === 'irreplaceable' ? 'stale-project' : 'app-caches',
        app: 'Aplicativos',
        label: `Cache de aplicativo: ${bundle}.${i}`,
        description:
          'Pasta de cache em ~/Library/Caches. O app recria, mas pode abrir mais devagar na primeira vez.',
        class: cls,
        path: `${home}/Library/Caches/${bundle}.${i}/${folder}`,
        size_bytes: 90_000_000_000 - i * 700_000_000,
        age_days: i % 5 === 0 ? null : i * 13,
        requires_closed: i % 4 === 1 ? [app, 'Adobe Media Encoder'] : i % 4 === 3 ? ['DaVinci Resolve'] : [],
        ...extra,
      });
      const items = [
        ...Array.from({ length: 30 }, (_, i) => item(i, 'regenerable')),
        ...Array.from({ length: 30 }, (_, i) => item(100 + i, 'recoverable', { rule_id: 'trash', label: `Item na Lixeira: ${folder}_${i}.mov` })),
        ...[1, 2, 3].map((i) =>
          item(200 + i, 'irreplaceable', {
            label: `Projeto parado: ${folder}_${i}`,
            path: `${home}/Movies/${folder}_${i}`,
            age_days: 200 + i,
          }),
        ),
      ];
      const sum = (cls: string) => items.filter((x) => x.class === cls).reduce((s, x) => s + x.size_bytes, 0);
      const now = Date.now() / 1000;
      const entries = Array.from({ length: 12 }, (_, i) => ({
        id: `e${i}`,
        original_path: `${home}/Library/Caches/${bundle}.${i}/${folder}`,
        stored_path: `${home}/Library/Application Support/Sorvane/Quarantine/e${i}/${folder}`,
        label: `Cache de aplicativo: ${bundle}.${i}`,
        rule_id: 'app-caches',
        class: 'regenerable',
        size_bytes: 3_000_000_000 + i,
        quarantined_at: now - 86400,
        expires_at: now + (i + 1) * 86400,
      }));
      const node = (parent: string, name: string, size: number, isDir: boolean, cls: string) => ({
        name,
        path: `${parent}/${name}`,
        size_bytes: size,
        is_dir: isDir,
        class: cls,
      });
      const refusal = `Permission denied (os error 13): ${longPath}`;
      window.__HOST__ = {
        invoke: (cmd, args) => {
          const ids = (args.ids ?? []) as string[];
          const chosen = items.filter((x) => ids.includes(x.id));
          switch (cmd) {
            case 'volume':
              return Promise.resolve({ total: 994_662_584_320, free: 104_000_000_000, used: 890_662_584_320 });
            case 'scan_disk':
              return Promise.resolve({
                items,
                totals: { regenerable_bytes: sum('regenerable'), recoverable_bytes: sum('recoverable'), protected_bytes: 2_300_000_000_000 },
                warnings: [`não consegui ler ${longPath}: Permission denied (os error 13)`],
                issues: [],
                scanned_at: now,
                took_ms: 18_450,
              });
            case 'map_directory': {
              const at = (args.path as string | null) ?? home;
              return Promise.resolve([
                node(at, folder, 800_000_000_000, true, 'irreplaceable'),
                node(at, `${folder}_${'sem_espaco_nenhum_'.repeat(4)}`, 120_000_000_000, true, 'recoverable'),
                node(at, 'CacheClip', 14_600_000_000, true, 'regenerable'),
                node(at, `${folder}.mov`, 0, false, 'irreplaceable'),
              ]);
            }
            case 'plan_cleanup':
              return Promise.resolve({
                ok: chosen.filter((x) => x.requires_closed.length === 0),
                blocked: chosen
                  .filter((x) => x.requires_closed.length > 0)
                  .map((x) => ({ item: x, reason: `feche o ${x.requires_closed[0]} antes de limpar` })),
                total_bytes: chosen.filter((x) => x.requires_closed.length === 0).reduce((s, x) => s + x.size_bytes, 0),
              });
            case 'execute_cleanup':
              return Promise.resolve({ moved: [], failed: chosen.map((x) => [x.path, refusal]), bytes_moved: 0 });
            case 'quarantine_list':
              return Promise.resolve(entries);
            case 'quarantine_restore':
              return Promise.resolve(entries.find((e) => e.id === args.id)?.original_path ?? longPath);
            case 'get_settings':
              return Promise.resolve({ protected_dirs: [`${home}/Movies/${folder}`], quarantine_days: 30 });
            default:
              return Promise.reject(`Command ${cmd} not found`);
          }
        },
        listen: () => Promise.resolve(() => Promise.resolve()),
      };
    },
    { home: USER_HOME, folder: LONG_FOLDER, app: LONG_APP, longPath: LONG_PATH },
  );
}
