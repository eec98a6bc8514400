import { useEffect, useState } from 'react';
import { backend } from './bridge/backend';
import { failureText } from './bridge/failure';
import type { MapNode, VolumeInfo } from './bridge/replies';
import { inShell } from './bridge/shell';
import { diskName } from './format/agent';
import { formatBytes, shortPath } from './format/text';
import { ClassPill } from './ui/ClassPill';
import { Icon, ICON_NAMES } from './ui/Icon';
import { LogoMark } from './ui/LogoMark';
import { Modal } from './ui/Modal';
import { RISK } from './ui/risk';
import './FramePreview.css';

// What the page holds before its views exist: the disk and the home folder as the native side
// (or the demonstration) answers them, and the shared visual pieces. The simple and advanced
// modes take its place in `Root`; until the simple mode exists it stands in for it, with the way
// into the advanced mode.
export function FramePreview({ onAdvanced }: { onAdvanced: () => void }) {
  return (
    <div className="main">
      <div className="page">
        <div className="preview-strip">
          <div className="brand">
            <LogoMark />
            Sorvane
          </div>
          <button className="btn ghost small" onClick={onAdvanced}>
            Modo avançado
          </button>
        </div>
        <div>
          <p className="eyebrow">Base da interface</p>
          <h1 className="title">As peças do Sorvane</h1>
          <p className="sub">
            {inShell
              ? 'O disco e a pasta pessoal, lidos agora pelo aplicativo.'
              : 'Modo de demonstração: dados de exemplo.'}
          </p>
        </div>
        <Disk />
        <Folder />
        <Pieces />
      </div>
    </div>
  );
}

function Disk() {
  const [volume, setVolume] = useState<VolumeInfo | null>(null);
  const [error, setError] = useState('');
  useEffect(() => {
    let live = true;
    backend.volume().then(
      (v) => live && setVolume(v),
      (e) => live && setError(failureText(e)),
    );
    return () => {
      live = false;
    };
  }, []);
  const share = volume && volume.total > 0 ? Math.min(100, (volume.used / volume.total) * 100) : 0;
  return (
    <section className="card preview-card" aria-label="Disco">
      {error && <p className="note err">{error}</p>}
      {!error && !volume && <p className="sub">Lendo o disco…</p>}
      {volume && (
        <>
          <p className="eyebrow">
            {diskName} · {formatBytes(volume.used)} de {formatBytes(volume.total)} usados
          </p>
          <div className="bar" role="img" aria-label="Espaço usado do disco">
            <div className="c-irr" style={{ width: `${share}%` }} />
          </div>
          <p className="sub">{formatBytes(volume.free)} livres</p>
        </>
      )}
    </section>
  );
}

// One level of the home folder's map; a folder row opens that folder, the crumb goes back.
function Folder() {
  const [path, setPath] = useState<string | null>(null);
  const [nodes, setNodes] = useState<MapNode[] | null>(null);
  const [error, setError] = useState('');
  const show = (folder: string | null) => {
    setPath(folder);
    setNodes(null);
    setError('');
  };
  useEffect(() => {
    let live = true;
    backend.map(path).then(
      (list) => live && setNodes(list),
      (e) => live && setError(failureText(e)),
    );
    return () => {
      live = false;
    };
  }, [path]);
  const largest = Math.max(1, ...(nodes ?? []).map((n) => n.size_bytes));
  return (
    <section className="card preview-card" aria-label="Pasta pessoal">
      <div className="crumbs">
        {path === null ? (
          <b>Pasta pessoal</b>
        ) : (
          <>
            <button onClick={() => show(null)}>Pasta pessoal</button>›<b>{shortPath(path)}</b>
          </>
        )}
      </div>
      {error && <p className="note err">{error}</p>}
      {!error && !nodes && <p className="sub">Medindo as pastas…</p>}
      {nodes && nodes.length === 0 && <p className="empty">Pasta vazia.</p>}
      {nodes && nodes.length > 0 && (
        <div className="list">
          {nodes.map((node) => {
            const cells = (
              <>
                <span className="nm" title={node.path}>
                  <Icon name={node.is_dir ? 'folder' : 'file'} size={16} />
                  <span>{node.name}</span>
                </span>
                <span className="bg">
                  <span
                    className={RISK[node.class].bar}
                    style={{ display: 'block', width: `${Math.max(2, (node.size_bytes / largest) * 100)}%` }}
                  />
                </span>
                <ClassPill cls={node.class} />
                <span className="sz">{formatBytes(node.size_bytes)}</span>
              </>
            );
            return node.is_dir ? (
              <button key={node.path} className="mrow" onClick={() => show(node.path)}>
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
    </section>
  );
}

function Pieces() {
  const [dialog, setDialog] = useState(false);
  return (
    <section className="card preview-card" aria-label="Peças visuais">
      <div className="preview-strip">
        <span className="logo-pulse">
          <LogoMark size={104} />
        </span>
        {[34, 32, 31, 28].map((size) => (
          <LogoMark key={size} size={size} />
        ))}
      </div>
      <div className="preview-strip">
        {ICON_NAMES.map((name) => (
          <span key={name} className="pill warn" title={name}>
            <Icon name={name} />
            {name}
          </span>
        ))}
      </div>
      <div className="preview-strip">
        <ClassPill cls="regenerable" />
        <ClassPill cls="recoverable" />
        <ClassPill cls="irreplaceable" />
        <span className="pill warn">Feche: Adobe Lightroom Classic</span>
      </div>
      <div className="preview-strip">
        <button className="btn primary">Limpar</button>
        <button className="btn soft">Revisar</button>
        <button className="btn ghost" onClick={() => setDialog(true)}>
          Abrir diálogo
        </button>
        <button className="btn danger">Arquivar</button>
        <button className="btn ghost small" disabled>
          <Icon name="refresh" size={15} className="spin" />
          Analisando…
        </button>
      </div>
      <p className="note warn">Nota cinza: um aviso da análise.</p>
      <p className="note err">Nota de erro: o texto da recusa aparece aqui.</p>
      <p className="note ok">Nota de sucesso: itens foram para a quarentena.</p>
      <div className="stage preview-stage">
        <div className="stage-center">
          <p className="status">O modo simples fica escuro nas duas aparências</p>
        </div>
        <div className="stage-bottom">
          <button className="go">
            <span className="go-main">Acelerar</span>
            <span className="go-sub">O anel do botão pulsa; com movimento reduzido, para.</span>
          </button>
        </div>
      </div>
      {dialog && (
        <Modal onClose={() => setDialog(false)}>
          <h2>Um diálogo</h2>
          <p className="sub">Um clique fora da caixa fecha; dentro dela, não.</p>
          <div className="foot">
            <button className="btn ghost" onClick={() => setDialog(false)}>
              Cancelar
            </button>
          </div>
        </Modal>
      )}
    </section>
  );
}
