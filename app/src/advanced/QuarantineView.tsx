import { useCallback, useEffect, useRef, useState } from 'react';
import { backend } from '../bridge/backend';
import { failureText } from '../bridge/failure';
import { type Entry, totalSize } from '../bridge/replies';
import { counted, dayCount, daysUntil, formatBytes, shortPath } from '../format/text';
import { ErrorNote } from '../ui/ErrorNote';
import { Icon } from '../ui/Icon';
import { Modal } from '../ui/Modal';
import { WindowedList } from '../ui/WindowedList';
import { useShown } from '../ui/useShown';

const entryId = (entry: Entry) => entry.id;

// What cleaning moved aside: every entry can be restored until it is purged. The list is read
// when the view opens and again after every restore or purge.
export function QuarantineView({ onChanged }: { onChanged: (text: string) => void }) {
  const [list, setList] = useState<Entry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  // A restore or purge is under way: the action buttons wait for it, so that a second press
  // cannot act on entries the first one has already taken.
  const [busy, setBusy] = useState(false);
  const openRef = useShown();
  const loads = useRef(0);

  // Only the latest reading counts, and none after the view has closed. A refusal leaves the
  // list as it was.
  const load = useCallback(() => {
    const reading = ++loads.current;
    const wanted = () => openRef.current && reading === loads.current;
    return backend.quarantineList().then(
      (entries) => {
        if (wanted()) setList(entries);
      },
      (reason) => {
        if (wanted()) setError(failureText(reason));
      },
    );
  }, [openRef]);

  useEffect(() => {
    void load();
  }, [load]);

  // Runs one restore or purge: the error note is cleared first, a refusal goes into it (so a
  // purge the native side refused is seen as failed), the toast tells what was done, and the
  // list is read again either way, since a purge stopped half-way may have removed some entries.
  async function act(send: () => Promise<string>) {
    setBusy(true);
    setError(null);
    try {
      onChanged(await send());
    } catch (reason) {
      if (openRef.current) setError(failureText(reason));
    }
    await load();
    if (openRef.current) setBusy(false);
  }

  const restore = (entry: Entry) =>
    act(() => backend.quarantineRestore(entry.id).then((path) => `Restaurado em ${shortPath(path)}`));
  const purgeExpired = () =>
    act(() =>
      backend
        .quarantinePurgeExpired()
        .then((freed) => (freed > 0 ? `${formatBytes(freed)} liberados` : 'Nenhum item venceu ainda')),
    );
  const purgeAll = () => {
    setConfirming(false);
    return act(() => backend.quarantinePurgeAll().then((freed) => `${formatBytes(freed)} liberados`));
  };

  const entries = list ?? [];
  const total = totalSize(entries);
  const soonest = entries.reduce((days, entry) => Math.min(days, daysUntil(entry.expires_at)), Infinity);
  const count = entries.length;

  return (
    <div className="page">
      <div>
        <p className="eyebrow">Em quarentena</p>
        {/* Until the first reading there is no total to show: the number's place is kept, so
            that the line below does not move, but no "0 B" claims an empty quarantine. */}
        <p className="hero-num accent" aria-hidden={list === null}>
          {list === null ? '\u00a0' : formatBytes(total)}
        </p>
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
                <button className="btn soft small" disabled={busy} onClick={() => void restore(entry)}>
                  Restaurar
                </button>
              </div>
            )}
          </WindowedList>
          <div className="btn-row">
            <button className="btn ghost" disabled={busy} onClick={() => void purgeExpired()}>
              Apagar só os vencidos
            </button>
            <button className="btn danger" disabled={busy} onClick={() => setConfirming(true)}>
              Esvaziar quarentena
            </button>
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
