import { useMemo } from 'react';
import type { Blocked, CleanupPlan, CleanupResult } from '../bridge/replies';
import { counted, formatBytes, formatCount, shortPath } from '../format/text';
import { ErrorNote } from '../ui/ErrorNote';
import { Modal } from '../ui/Modal';
import { WindowedList } from '../ui/WindowedList';
import { itemId } from './selection';

// Where a review stands: the plan being checked, the plan to confirm, the move under way, its
// outcome, or a refusal.
export type Review =
  | { s: 'planning' }
  | { s: 'plan'; plan: CleanupPlan }
  | { s: 'running' }
  | { s: 'done'; res: CleanupResult }
  | { s: 'error'; msg: string };

interface ReviewDialogProps {
  review: Review;
  // Moves the plan's allowed items, in the plan's order.
  onMove: (ids: string[]) => void;
  onClose: () => void;
  // Closes after a finished move, given how many items were moved.
  onFinish: (moved: number) => void;
}

// The review of a cleanup. Its backdrop closes it only while nothing is under way and nothing
// was moved yet: on the plan and on a refusal.
export function ReviewDialog({ review, onMove, onClose, onFinish }: ReviewDialogProps) {
  const closable = review.s === 'plan' || review.s === 'error';
  return (
    <Modal onClose={closable ? onClose : undefined}>
      <ReviewBody review={review} onMove={onMove} onClose={onClose} onFinish={onFinish} />
    </Modal>
  );
}

function ReviewBody({ review, onMove, onClose, onFinish }: ReviewDialogProps) {
  switch (review.s) {
    case 'planning':
      return <h2>Conferindo a segurança…</h2>;
    case 'running':
      return <h2>Movendo para a quarentena…</h2>;
    case 'plan':
      return <PlanBody plan={review.plan} onMove={onMove} onClose={onClose} />;
    case 'done':
      return <DoneBody res={review.res} onFinish={onFinish} />;
    case 'error':
      return (
        <>
          <h2>Algo deu errado</h2>
          <ErrorNote text={review.msg} />
          <div className="foot">
            <button className="btn ghost" onClick={onClose}>
              Fechar
            </button>
          </div>
        </>
      );
  }
}

function PlanBody({ plan, onMove, onClose }: { plan: CleanupPlan; onMove: (ids: string[]) => void; onClose: () => void }) {
  const count = plan.ok.length;
  return (
    <>
      <h2>Revisar antes de limpar</h2>
      {count > 0 ? (
        <p>
          {counted(count, 'item vai', 'itens vão')} para a quarentena, somando{' '}
          <b>{formatBytes(plan.total_bytes)}</b>. Nada é apagado de vez.
        </p>
      ) : (
        <p>Nenhum item passou pela checagem de segurança.</p>
      )}
      {count > 0 && (
        <WindowedList items={plan.ok} keyOf={itemId}>
          {(item) => (
            <div className="row">
              <div className="grow">
                <p className="t">{item.label}</p>
                <p className="s">{shortPath(item.path)}</p>
              </div>
              <span className="size">{formatBytes(item.size_bytes)}</span>
            </div>
          )}
        </WindowedList>
      )}
      {plan.blocked.length > 0 && (
        <div className="note warn">
          <b>Não vão agora ({formatCount(plan.blocked.length)}):</b>
          {/* A Trash emptied outside the app refuses every item it held: thousands of lines. */}
          <WindowedList items={plan.blocked} keyOf={blockedId} className="note-lines" role="list">
            {({ item, reason }) => (
              <p role="listitem">
                {item.label}: {reason}
              </p>
            )}
          </WindowedList>
        </div>
      )}
      <div className="foot">
        <button className="btn ghost" onClick={onClose}>
          Cancelar
        </button>
        <button className="btn primary" disabled={count === 0} onClick={() => onMove(plan.ok.map((item) => item.id))}>
          Mover para a quarentena
        </button>
      </div>
    </>
  );
}

const blockedId = (blocked: Blocked) => blocked.item.id;

interface Failure {
  key: string;
  path: string;
  error: string;
}
const failureKey = (failure: Failure) => failure.key;

function DoneBody({ res, onFinish }: { res: CleanupResult; onFinish: (moved: number) => void }) {
  const moved = res.moved.length;
  // A path may fail twice (two findings of one place), so a line is known by its place in the list.
  const failures = useMemo(
    () => res.failed.map(([path, error], i): Failure => ({ key: String(i), path, error })),
    [res.failed],
  );
  return (
    <>
      <h2>Pronto</h2>
      <p className="note ok">
        {counted(moved, 'item foi', 'itens foram')} para a quarentena ({formatBytes(res.bytes_moved)}). O espaço
        é liberado quando a quarentena expira ou é esvaziada. Para desfazer, abra Quarentena.
      </p>
      {res.failed.length > 0 && (
        <div className="note err">
          Falharam {formatCount(failures.length)}:
          <WindowedList items={failures} keyOf={failureKey} className="note-lines" role="list">
            {({ path, error }) => (
              <p role="listitem">
                {shortPath(path)}: {error}
              </p>
            )}
          </WindowedList>
        </div>
      )}
      <div className="foot">
        <button className="btn primary" onClick={() => onFinish(moved)}>
          Concluir
        </button>
      </div>
    </>
  );
}
