import { type RefObject, useLayoutEffect, useRef, useState } from 'react';
import { backend } from '../bridge/backend';
import { machineWord } from '../format/agent';
import { counted, dayCount, daysUntil, formatBytes, formatCount } from '../format/text';
import { focusLost, HEADING, useKeyboardPlace } from '../ui/keyboardPlace';
import { LogoMark } from '../ui/LogoMark';
import { Modal } from '../ui/Modal';
import { useWindowFocus } from '../ui/useWindowFocus';
import { WorkingButton } from '../ui/WorkingButton';
import { NeuralCanvas } from './NeuralCanvas';
import { type DoneState, PHASE, release, RUN_FLOOR_MS, run, type StageState, undo } from './stage';

const HINT = 'Isso leva alguns segundos. Nada é apagado de vez.';

// The states in which a run, an undo or a release has ended: the screen shows its result.
const RESULTS: ReadonlySet<StageState['k']> = new Set(['done', 'freed', 'undone', 'nothing', 'error']);

// The ring behind the big button grows by this much on every side.
const RING_REACH = 16;

// The simple mode: one dark screen with one button that scans, cleans the safe findings into the
// quarantine and reports what happened, then offers to free the space for good or to undo.
// Everything it knows is lost when it is left; a run under way goes on without it.
export function StageScreen({ onAdvanced }: { onAdvanced: () => void }) {
  const [state, setState] = useState<StageState>({ k: 'idle' });
  const [dialog, setDialog] = useState(false);
  // An undo or a release under way: the done screen stays as it is meanwhile, the button that
  // started it says so, and presses that would act on the same entries a second time are
  // ignored (the ref refuses them before the buttons are drawn disabled).
  const [working, setWorking] = useState<'undo' | 'release' | null>(null);
  const busy = useRef(false);
  const stage = useRef<HTMLDivElement>(null);
  const centre = useRef<HTMLDivElement>(null);
  const go = useRef<HTMLButtonElement>(null);
  useRingReach(go, state.k === 'idle');
  // Out of focus the stage at rest slows down: the network to a few pictures a second, the ring
  // and the breathing stand still (class `unfocused`).
  const focused = useWindowFocus();
  // A focused button that leaves with its state ("Acelerar" when the run starts, "Voltar") leaves
  // the keyboard on the centre, which tells the new state.
  useKeyboardPlace(stage);

  // When a run (or an undo, or a release) ends, the control that started it is gone; the keyboard
  // goes on from the result instead of from the page's start. The centre is a polite live
  // region, so the result is also read out.
  useLayoutEffect(() => {
    if (RESULTS.has(state.k) && focusLost()) centre.current?.focus();
  }, [state]);

  const start = () => void run(backend, setState);
  const backToIdle = () => setState({ k: 'idle' });
  const settle = (
    what: 'undo' | 'release',
    act: (b: typeof backend, moved: DoneState['moved']) => Promise<StageState>,
    moved: DoneState['moved'],
  ) => {
    if (busy.current) return;
    busy.current = true;
    setWorking(what);
    void act(backend, moved).then((next) => {
      busy.current = false;
      setWorking(null);
      setState(next);
    });
  };

  return (
    <div ref={stage} className={focused ? 'stage' : 'stage unfocused'}>
      <NeuralCanvas phase={PHASE[state.k]} duration={RUN_FLOOR_MS} focused={focused} />
      <header className="stage-top">
        <div className="brand-lite">
          <LogoMark size={28} />
          Sorvane
        </div>
        <div className="stage-actions">
          <button className="link" onClick={onAdvanced}>
            Modo avançado
          </button>
        </div>
      </header>
      <div ref={centre} className="stage-center" {...HEADING} aria-live="polite">
        {centreOf(state)}
      </div>
      <div className="stage-bottom">
        {state.k === 'idle' && (
          <button ref={go} className="go" onClick={start}>
            <span className="go-main">Acelerar</span>
            <span className="go-sub">Acelere sua máquina com a tecnologia de inteligência artificial</span>
          </button>
        )}
        {(state.k === 'scanning' || state.k === 'cleaning') && <p className="hint">{HINT}</p>}
        {state.k === 'done' && state.moved.length > 0 && (
          <div className="actions">
            <WorkingButton
              className="go small"
              busy={working !== null}
              working={working === 'release'}
              workingText={<span className="go-main">Liberando…</span>}
              onClick={() => !busy.current && setDialog(true)}
            >
              <span className="go-main">Liberar espaço agora</span>
            </WorkingButton>
            <WorkingButton
              className="ghost-btn"
              busy={working !== null}
              working={working === 'undo'}
              workingText="Desfazendo…"
              onClick={() => settle('undo', undo, state.moved)}
            >
              Desfazer
            </WorkingButton>
          </div>
        )}
        {((state.k === 'done' && state.moved.length === 0) || state.k === 'undone' || state.k === 'nothing') && (
          <button className="ghost-btn" onClick={backToIdle}>
            Voltar
          </button>
        )}
        {state.k === 'freed' && (
          <button className="ghost-btn" onClick={backToIdle}>
            Acelerar de novo
          </button>
        )}
        {state.k === 'error' && (
          <button className="ghost-btn" onClick={backToIdle}>
            Tentar de novo
          </button>
        )}
      </div>
      {dialog && state.k === 'done' && (
        <Modal onClose={() => setDialog(false)} className="stage-dialog">
          <h2>Liberar o espaço agora?</h2>
          <p className="note err">
            Isto apaga {formatBytes(state.bytes)} de forma definitiva. Depois disso não dá mais para desfazer. Os itens são
            caches e arquivos temporários que os programas recriam sozinhos.
          </p>
          <div className="foot">
            <button className="btn ghost" onClick={() => setDialog(false)}>
              Cancelar
            </button>
            <button
              className="btn primary"
              onClick={() => {
                setDialog(false);
                settle('release', release, state.moved);
              }}
            >
              Liberar de vez
            </button>
          </div>
        </Modal>
      )}
    </div>
  );
}

function centreOf(state: StageState) {
  switch (state.k) {
    case 'idle':
      return (
        <>
          <div className="logo-pulse">
            <LogoMark size={104} />
          </div>
          <h1 className="big">Sorvane</h1>
          <p className="tagline">Seu sistema no ritmo da fotografia.</p>
        </>
      );
    case 'scanning':
      return (
        <>
          <h1 className="status">Analisando as conexões do seu {machineWord}…</h1>
          <p className="muted">Procurando caches, arquivos temporários e erros de sistema</p>
        </>
      );
    case 'cleaning':
      return (
        <>
          <h1 className="status">Limpando e corrigindo as conexões…</h1>
          <p className="muted">
            {state.count > 0
              ? `${counted(state.count, 'item', 'itens')} · ${formatBytes(state.bytes)}`
              : 'Nada a limpar nesta rodada'}
          </p>
        </>
      );
    case 'done':
      return <DoneCentre state={state} />;
    case 'freed':
      return (
        <>
          <p className="result">{formatBytes(state.bytes)}</p>
          <h1 className="status">de espaço liberado</h1>
        </>
      );
    case 'undone':
      return (
        <>
          <h1 className="status">Desfeito</h1>
          <p className="muted">{counted(state.count, 'item voltou', 'itens voltaram')} ao lugar de origem.</p>
          {state.failed > 0 && (
            <p className="muted warn">{formatCount(state.failed)} não puderam voltar (já existe algo no lugar).</p>
          )}
        </>
      );
    case 'nothing':
      return (
        <>
          <h1 className="status">Seu {machineWord} já está limpo</h1>
          <p className="muted">Não achei nada para acelerar agora.</p>
        </>
      );
    case 'error':
      return (
        <>
          <h1 className="status">Algo deu errado</h1>
          <p className="muted warn">{state.msg}</p>
        </>
      );
  }
}

function DoneCentre({ state }: { state: DoneState }) {
  const { moved, fixed, issues, blocked, failed } = state;
  return (
    <>
      {moved.length > 0 ? (
        <>
          <p className="result">{formatBytes(state.bytes)}</p>
          <h1 className="status">
            limpos{fixed > 0 && ` e ${counted(fixed, 'erro corrigido', 'erros corrigidos')}`}
          </h1>
          <p className="muted">
            Guardados na quarentena por {dayCount(daysUntil(moved[0].expires_at))}, para você poder desfazer. O espaço
            volta de vez quando você liberar.
          </p>
        </>
      ) : (
        <h1 className="status">Não deu para limpar nada agora</h1>
      )}
      {issues.length > 0 && (
        <>
          <p className="muted">Para você ver:</p>
          <div className="issues">
            {issues.slice(0, 3).map((issue, i) => (
              <span key={`${i}:${issue.id}`} className="issue" title={issue.detail}>
                {issue.title}
              </span>
            ))}
          </div>
        </>
      )}
      {blocked.length > 0 && (
        <p className="muted warn">Ficaram de fora: {blocked.slice(0, 2).join('; ')}. Depois é só acelerar de novo.</p>
      )}
      {failed > 0 && <p className="muted warn">{formatCount(failed)} item(ns) não puderam ser movidos.</p>}
    </>
  );
}

// Gives the big button the scales by which its ring (a copy of it behind it) reaches RING_REACH
// pixels beyond each of its sides, from its size, while it is shown.
function useRingReach(button: RefObject<HTMLButtonElement | null>, shown: boolean) {
  useLayoutEffect(() => {
    const element = button.current;
    if (!shown || !element) return;
    const fit = () => {
      const { offsetWidth: width, offsetHeight: height } = element;
      if (width === 0 || height === 0) return;
      element.style.setProperty('--ring-x', String((width + 2 * RING_REACH) / width));
      element.style.setProperty('--ring-y', String((height + 2 * RING_REACH) / height));
    };
    fit();
    const watch = new ResizeObserver(fit);
    watch.observe(element);
    return () => watch.disconnect();
  }, [button, shown]);
}
