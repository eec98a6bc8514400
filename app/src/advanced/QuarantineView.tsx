import { useCallback, useEffect, useRef, useState } from 'react';
import { backend } from '../bridge/backend';
import { failureText } from '../bridge/failure';
import { type Entry, totalSize } from '../bridge/replies';
import { counted, dayCount, daysUntil, formatBytes, shortPath } from '../format/text';
import { ErrorNote } from '../ui/ErrorNote';
import { Icon } from '../ui/Icon';
import { HEADING } from '../ui/keyboardPlace';
import { Modal } from '../ui/Modal';
import { WindowedList } from '../ui/WindowedList';
import { WorkingButton } from '../ui/WorkingButton';
import { useShown } from '../ui/useShown';

const entryId = (entry: Entry) => entry.id;

// What the view is doing: restoring one entry, purging the expired entries, or purging them all.
type Working = { restoring: string } | 'expired' | 'all';

// What cleaning moved aside: every entry can be restored until it is purged. The list is read
// when the view opens and again after every restore or purge.
export function QuarantineView({ onChanged }: { onChanged: (text: string) => void }) {
  const [list, setList] = useState<Entry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  // The restore or purge under way, if any: the control that started it says so in its own words,
  // and every action button waits for it, so that a second press cannot act on entries the first
  // one has already taken.
  const [working, setWorking] = useState<Working | null>(null);
  const busy = working !== null;
  const restoring = typeof working === 'object' && working !== null ? working.restoring : null;
  // A reading of the list under way (the first one from the start): the list shown is the one
  // last read until it answers.
  const [reading, setReading] = useState(true);
  const openRef = useShown();
  const loads = useRef(0);

  // Only the latest reading counts, and none after the view has closed. A refusal leaves the
  // list as it was.
  const load = useCallback(() => {
    const current = ++loads.current;
    const wanted = () => openRef.current && current === loads.current;
    return backend.quarantineList().then(
      (entries) => {
        if (!wanted()) return;
        setList(entries);
        setReading(false);
      },
      (reason) => {
        if (!wanted()) return;
        setError(failureText(reason));
        setReading(false);
      },
    );
  }, [openRef]);

  useEffect(() => {
    void load();
  }, [load]);

  const readAgain = () => {
    setReading(true);
    return load();
  };

  // Runs one restore or purge: the error note is cleared first, a refusal goes into it (so a
  // purge the native side refused is seen as failed), the toast tells what was done, and the
  // list is read again either way, since a purge stopped half-way may have removed some entries.
  // A success holds the controls until that reading has taken out what is gone. A refusal frees
  // them at once: the reading behind it may be as slow as the refusal was (another copy of the
  // program holding the store) and acts on nothing, so it shows only as the view's reading.
  async function act(what: Working, send: () => Promise<string>) {
    setWorking(what);
    setError(null);
    try {
      onChanged(await send());
    } catch (reason) {
      if (openRef.current) {
        setError(failureText(reason));
        setWorking(null);
      }
      void readAgain();
      return;
    }
    await readAgain();
    if (openRef.current) setWorking(null);
  }

  const restore = (entry: Entry) =>
    act({ restoring: entry.id }, () =>
      backend.quarantineRestore(entry.id).then((path) => `Restaurado em ${shortPath(path)}`),
    );
  const purgeExpired = () =>
    act('expired', () =>
      backend
        .quarantinePurgeExpired()
        .then((freed) => (freed > 0 ? `${formatBytes(freed)} liberados` : 'Nenhum item venceu ainda')),
    );
  const purgeAll = () => {
    setConfirming(false);
    return act('all', () => backend.quarantinePurgeAll().then((freed) => `${formatBytes(freed)} liberados`));
  };

  const entries = list ?? [];
  const total = totalSize(entries);
  const soonest = entries.reduce((days, entry) => Math.min(days, daysUntil(entry.expires_at)), Infinity);
  const count = entries.length;

  return (
    <div className="page" aria-busy={reading || undefined}>
      <div>
        <p className="eyebrow" {...HEADING}>
          Em quarentena
        </p>
        {/* The total of the list as last read: 0 B until a reading succeeds. */}
        <p className="hero-num accent">{formatBytes(total)}</p>
        <p className="sub">
          {count > 0
            ? `${counted(count, 'item', 'itens')} · o mais antigo expira em ${dayCount(soonest)}`
            : 'A rede de segurança: tudo que o app remove espera aqui antes de sumir.'}
        </p>
      </div>
      <ErrorNote text={error} />
      {list !== null && count === 0 && <p className="empty">A quarentena está vazia.</p>}
      {count > 0 && (
        <>
          <WindowedList items={entries} keyOf={entryId}>
            {(entry) => (
              <div className="row">
                <Icon name="clock" size={22} className="accent" />
                <div className="grow">
                  <p className="t">{entry.label}</p>
                  <p className="s">
                    {shortPath(entry.original_path)} · expira em {dayCount(daysUntil(entry.expires_at))}
                  </p>
                </div>
                <span className="size">{formatBytes(entry.size_bytes)}</span>
                <WorkingButton
                  className="btn soft small"
                  busy={busy}
                  working={restoring === entry.id}
                  workingText="Restaurando…"
                  onClick={() => void restore(entry)}
                >
                  Restaurar
                </WorkingButton>
              </div>
            )}
          </WindowedList>
          <div className="btn-row">
            <WorkingButton
              className="btn ghost"
              busy={busy}
              working={working === 'expired'}
              workingText="Apagando…"
              onClick={() => void purgeExpired()}
            >
              Apagar só os vencidos
            </WorkingButton>
            {/* "Apagar de vez" lives in the confirmation, which closes at once: the button that
                opened it carries the purge's working state. */}
            <WorkingButton
              className="btn danger"
              busy={busy}
              working={working === 'all'}
              workingText="Apagando…"
              onClick={() => setConfirming(true)}
            >
              Esvaziar quarentena
            </WorkingButton>
          </div>
        </>
      )}
      {confirming && (
        <Modal onClose={() => setConfirming(false)}>
          <h2>Esvaziar a quarentena?</h2>
          <p className="note err">
            Isto apaga {formatBytes(total)} de forma definitiva. Depois disso não dá mais para restaurar.
          </p>
          <div className="foot">
            <button className="btn ghost" onClick={() => setConfirming(false)}>
              Cancelar
            </button>
            <button className="btn primary" onClick={() => void purgeAll()}>
              Apagar de vez
            </button>
          </div>
        </Modal>
      )}
    </div>
  );
}
