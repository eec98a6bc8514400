import { type FormEvent, useEffect, useState } from 'react';
import { backend } from '../bridge/backend';
import { failureText } from '../bridge/failure';
import type { Settings } from '../bridge/replies';
import { isWindowsAgent } from '../format/agent';
import { shortPath } from '../format/text';
import { ErrorNote } from '../ui/ErrorNote';
import { Icon } from '../ui/Icon';
import { HEADING } from '../ui/keyboardPlace';
import { useShown } from '../ui/useShown';
import { PageHead } from './PageHead';

// The quarantine lengths the native side accepts.
const DAY_CHOICES = [7, 30, 90] as const;

// A folder to protect must be written out in full: "/..." or a drive letter ("C:\..." or
// "C:/..."). A relative path or one starting with "~" would name a different folder for the
// native side, which takes paths exactly as written. Gives the path without surrounding blanks,
// or null when it is not one.
function fullPath(typed: string): string | null {
  const path = typed.trim();
  return /^(\/|[A-Za-z]:[\\/])/.test(path) ? path : null;
}

// The user's two settings: how long the quarantine keeps items, and the folders whose contents
// are never offered for cleaning. Every change sends the whole record; the view shows what the
// native side accepted.
export function SettingsView({ onSaved, onChanged }: { onSaved: () => void; onChanged: () => void }) {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [typed, setTyped] = useState('');
  const [error, setError] = useState<string | null>(null);
  // A save is under way: the controls wait for its answer, so that a second change is made on
  // the settings the first one left, never on older ones (which would undo the first).
  const [saving, setSaving] = useState(false);
  const openRef = useShown();

  useEffect(() => {
    backend.getSettings().then(
      (value) => openRef.current && setSettings(value),
      (reason) => openRef.current && setError(failureText(reason)),
    );
  }, [openRef]);

  // A change of protected folders changes what a scan may offer, so it asks for a fresh scan.
  async function save(next: Settings, foldersChanged: boolean) {
    setSaving(true);
    setError(null);
    try {
      await backend.setSettings(next);
      if (openRef.current) setSettings(next);
      onSaved();
      if (foldersChanged) onChanged();
    } catch (reason) {
      if (openRef.current) setError(failureText(reason));
    }
    if (openRef.current) setSaving(false);
  }

  if (settings === null) {
    return (
      <div className="page">
        <h1 className="title" {...HEADING}>
          Ajustes
        </h1>
        <ErrorNote text={error} />
      </div>
    );
  }

  const toProtect = fullPath(typed);
  const protect = async (event: FormEvent) => {
    event.preventDefault();
    if (toProtect === null || saving) return;
    const dirs = settings.protected_dirs;
    await save({ ...settings, protected_dirs: dirs.includes(toProtect) ? dirs : [...dirs, toProtect] }, true);
    if (openRef.current) setTyped('');
  };
  const remove = (dir: string) =>
    save({ ...settings, protected_dirs: settings.protected_dirs.filter((d) => d !== dir) }, true);

  return (
    <div className="page">
      <PageHead eyebrow="Ajustes" title="Poucas opções, todas de segurança" />
      <ErrorNote text={error} />
      <section className="card form" aria-labelledby="ajustes-quarentena">
        <h2 id="ajustes-quarentena">Quarentena</h2>
        <p className="sub">Por quantos dias os itens removidos ficam guardados, restauráveis.</p>
        <div className="seg" role="radiogroup" aria-labelledby="ajustes-quarentena">
          {DAY_CHOICES.map((days) => {
            const on = settings.quarantine_days === days;
            return (
              <button
                key={days}
                role="radio"
                aria-checked={on}
                className={on ? 'on' : undefined}
                disabled={saving}
                onClick={() => void save({ ...settings, quarantine_days: days }, false)}
              >
                {days} dias
              </button>
            );
          })}
        </div>
      </section>
      <section className="card form" aria-labelledby="ajustes-pastas">
        <h2 id="ajustes-pastas">Pastas protegidas</h2>
        <p className="sub">
          Tudo dentro delas vira Insubstituível: nunca aparece como limpável. Cole o caminho completo da pasta.
        </p>
        {settings.protected_dirs.length === 0 ? (
          <p className="sub">Nenhuma pasta protegida ainda.</p>
        ) : (
          <div className="list">
            {settings.protected_dirs.map((dir, i) => (
              // a settings file written elsewhere may list a folder twice: the key is the place
              <div key={i} className="row">
                <Icon name="lock" size={18} />
                <p className="t grow" title={dir}>
                  {shortPath(dir)}
                </p>
                <button className="btn ghost small" disabled={saving} onClick={() => void remove(dir)}>
                  Remover
                </button>
              </div>
            ))}
          </div>
        )}
        <form className="field" onSubmit={(event) => void protect(event)}>
          <input
            type="text"
            aria-label="Pasta a proteger"
            placeholder={isWindowsAgent ? 'C:\\Users\\voce\\Videos\\Entregues' : '/Users/voce/Movies/Entregues'}
            value={typed}
            onChange={(event) => setTyped(event.target.value)}
            spellCheck={false}
            autoComplete="off"
          />
          <button type="submit" className="btn soft" disabled={toProtect === null || saving}>
            Proteger
          </button>
        </form>
      </section>
    </div>
  );
}
