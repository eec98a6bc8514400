import { Fragment, useEffect, useState } from 'react';
import { backend } from '../bridge/backend';
import { failureText } from '../bridge/failure';
import type { MapNode } from '../bridge/replies';
import { formatBytes } from '../format/text';
import { ClassPill } from '../ui/ClassPill';
import { ErrorNote } from '../ui/ErrorNote';
import { Icon } from '../ui/Icon';
import { RISK } from '../ui/risk';
import { PageHead } from './PageHead';

// One step of the trail: what it is called and the folder it names (none for the home folder,
// which the native side finds by itself).
interface Crumb {
  name: string;
  path: string | null;
}

const HOME: Crumb = { name: 'Pasta pessoal', path: null };

// A bar's share of its track, in percent: never thinner than 2 % so that small entries stay
// visible, and 2 % for everything when the whole folder weighs nothing.
function barWidth(size: number, largest: number): number {
  return largest === 0 ? 2 : Math.max(2, (size / largest) * 100);
}

// Where the space is, one folder level at a time. The trail starts at the home folder and only
// grows by the folder rows of the level shown, so it never leaves the home folder.
export function MapView() {
  const [crumbs, setCrumbs] = useState<Crumb[]>([HOME]);
  const [entries, setEntries] = useState<MapNode[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const path = crumbs[crumbs.length - 1].path;

  // Every change of the last crumb changes its path, so the level is measured afresh; a reply
  // for a path that is no longer the last crumb's (or for a view already closed) is dropped.
  useEffect(() => {
    let current = true;
    backend.map(path).then(
      (list) => current && setEntries(list),
      (reason) => current && setError(failureText(reason)),
    );
    return () => {
      current = false;
    };
  }, [path]);

  const go = (trail: Crumb[]) => {
    setCrumbs(trail);
    setEntries(null);
    setError(null);
  };

  const largest = entries && entries.length > 0 ? Math.max(...entries.map((e) => e.size_bytes)) : 1;

  return (
    <div className="page">
      <PageHead
        eyebrow="Mapa de disco"
        title="Onde está o espaço"
        lead={
          'O tamanho mostra onde está o espaço. A cor e o rótulo mostram o risco: o que não é reconhecido fica ' +
          'protegido.'
        }
      />
      <nav className="crumbs" aria-label="Caminho">
        {crumbs.map((crumb, i) => {
          const last = i === crumbs.length - 1;
          return (
            <Fragment key={crumb.path ?? ''}>
              {i > 0 && <span aria-hidden="true">›</span>}
              {last ? <b>{crumb.name}</b> : <button onClick={() => go(crumbs.slice(0, i + 1))}>{crumb.name}</button>}
            </Fragment>
          );
        })}
      </nav>
      <ErrorNote text={error} />
      {entries === null && error === null && <p className="sub">Medindo as pastas…</p>}
      {entries !== null && entries.length === 0 && <p className="empty">Pasta vazia.</p>}
      {entries !== null && entries.length > 0 && (
        <div className="list">
          {entries.map((node) => {
            const cells = (
              <>
                <span className="nm" title={node.path}>
                  <Icon name={node.is_dir ? 'folder' : 'file'} size={16} />
                  <span>{node.name}</span>
                </span>
                <span className="bg">
                  <span className={RISK[node.class].bar} style={{ width: `${barWidth(node.size_bytes, largest)}%` }} />
                </span>
                <span className="cls">
                  <ClassPill cls={node.class} />
                </span>
                <span className="sz">{formatBytes(node.size_bytes)}</span>
              </>
            );
            return node.is_dir ? (
              <button
                key={node.path}
                className="mrow"
                onClick={() => go([...crumbs, { name: node.name, path: node.path }])}
              >
                {cells}
              </button>
            ) : (
              <div key={node.path} className="mrow">
                {cells}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
