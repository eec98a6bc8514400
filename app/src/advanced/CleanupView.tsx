import { type Dispatch, memo, type SetStateAction, useCallback, useMemo, useState } from 'react';
import { backend } from '../bridge/backend';
import { failureText } from '../bridge/failure';
import { type FoundItem, type RiskClass, type ScanReport, totalSize } from '../bridge/replies';
import { counted, formatAge, formatBytes, shortPath } from '../format/text';
import { ClassPill } from '../ui/ClassPill';
import { Icon } from '../ui/Icon';
import { WindowedList } from '../ui/WindowedList';
import { HEADING } from '../ui/keyboardPlace';
import { PageHead } from './PageHead';
import { type Review, ReviewDialog } from './ReviewDialog';
import { itemId, type Selection } from './selection';

interface CleanupViewProps {
  report: ScanReport | null;
  selected: Selection;
  setSelected: Dispatch<SetStateAction<Selection>>;
  // Shows the text as the toast, then scans again (fast) and resolves when the scan is done.
  onDone: (text: string) => Promise<void>;
}

// The two groups, in the view's order; what is never deleted is not offered.
const GROUPS: readonly { cls: RiskClass; title: string; hint: string }[] = [
  { cls: 'regenerable', title: 'Regeneráveis', hint: 'O software recria sozinho. Limpa em um toque.' },
  { cls: 'recoverable', title: 'Recuperáveis', hint: 'Dá para refazer ou recuperar. Confira antes.' },
];

// Choose items, review the plan, move them into the quarantine.
export function CleanupView({ report, selected, setSelected, onDone }: CleanupViewProps) {
  const [review, setReview] = useState<Review | null>(null);

  // The report's items that can be cleaned, in report order (the view never sorts), by group.
  const groups = useMemo(() => {
    const shown = report ? report.items.filter((item) => item.class !== 'irreplaceable') : [];
    return GROUPS.map((group) => {
      const items = shown.filter((item) => item.class === group.cls);
      return { ...group, items, total: totalSize(items) };
    });
  }, [report]);

  const onToggle = useCallback(
    (id: string) =>
      setSelected((current) => {
        const next = new Set(current);
        if (!next.delete(id)) next.add(id);
        return next;
      }),
    [setSelected],
  );

  if (!report) {
    return (
      <div className="page">
        <h1 className="title" {...HEADING}>
          Limpeza
        </h1>
        <p className="sub">Analisando…</p>
      </div>
    );
  }

  // The chosen items among those shown, in report order.
  const chosen = report.items.filter((item) => item.class !== 'irreplaceable' && selected.has(item.id));
  const chosenBytes = totalSize(chosen);
  const anyShown = groups.some((group) => group.items.length > 0);

  function startReview() {
    setReview({ s: 'planning' });
    backend.plan(chosen.map((item) => item.id)).then(
      (plan) => setReview({ s: 'plan', plan }),
      (reason: unknown) => setReview({ s: 'error', msg: failureText(reason) }),
    );
  }

  function move(ids: string[]) {
    setReview({ s: 'running' });
    backend.execute(ids).then(
      (res) => setReview({ s: 'done', res }),
      (reason: unknown) => setReview({ s: 'error', msg: failureText(reason) }),
    );
  }

  function finish(moved: number) {
    setReview(null);
    void onDone(`${counted(moved, 'item', 'itens')} na quarentena`);
  }

  return (
    <div className="page">
      <PageHead
        eyebrow="Limpeza"
        title="O que dá para limpar"
        lead="Tudo o que você limpar vai para a quarentena e pode voltar em um clique."
      />
      {!anyShown && <p className="empty">Nada para limpar agora. Seu disco está em ordem.</p>}
      {groups.map(
        (group) =>
          group.items.length > 0 && (
            <Group key={group.cls} {...group} selected={selected} setSelected={setSelected} onToggle={onToggle} />
          ),
      )}
      {chosen.length > 0 && (
        <div className="actionbar">
          <div className="grow">
            <p className="t">{formatBytes(chosenBytes)} selecionados</p>
            <p className="s">
              {counted(chosen.length, 'item', 'itens')} · vão para a quarentena
            </p>
          </div>
          <button className="btn soft" onClick={startReview}>
            Revisar e limpar
          </button>
        </div>
      )}
      {review && <ReviewDialog review={review} onMove={move} onClose={() => setReview(null)} onFinish={finish} />}
    </div>
  );
}

interface GroupProps {
  cls: RiskClass;
  title: string;
  hint: string;
  items: FoundItem[];
  total: number;
  selected: Selection;
  setSelected: Dispatch<SetStateAction<Selection>>;
  onToggle: (id: string) => void;
}

function Group({ cls, title, hint, items, total, selected, setSelected, onToggle }: GroupProps) {
  const all = items.every((item) => selected.has(item.id));
  function markAll() {
    setSelected((current) => {
      const next = new Set(current);
      for (const item of items) {
        if (all) next.delete(item.id);
        else next.add(item.id);
      }
      return next;
    });
  }
  return (
    <section className="group" aria-label={title}>
      <div className="group-h">
        <div>
          <h2>
            {title} <ClassPill cls={cls} />
          </h2>
          <p className="sub">
            {hint} · {formatBytes(total)}
          </p>
        </div>
        <button className="btn ghost small" onClick={markAll}>
          {all ? 'Desmarcar todos' : 'Marcar todos'}
        </button>
      </div>
      <WindowedList items={items} keyOf={itemId}>
        {(item) => <ItemRow item={item} on={selected.has(item.id)} onToggle={onToggle} />}
      </WindowedList>
    </section>
  );
}

// One finding; the whole row toggles it. Drawn again only when its own check changes.
const ItemRow = memo(function ItemRow({
  item,
  on,
  onToggle,
}: {
  item: FoundItem;
  on: boolean;
  onToggle: (id: string) => void;
}) {
  const age = item.age_days === null ? '' : ` · ${formatAge(item.age_days)}`;
  return (
    <div className="row" onClick={() => onToggle(item.id)}>
      <span
        className={on ? 'check on' : 'check'}
        role="checkbox"
        aria-checked={on}
        aria-label={item.label}
        tabIndex={0}
        onKeyDown={(e) => {
          if (e.key === ' ' || e.key === 'Enter') {
            e.preventDefault();
            onToggle(item.id);
          }
        }}
      >
        {on && <Icon name="check" size={15} />}
      </span>
      <div className="grow">
        <p className="t">{item.label}</p>
        <p className="s" title={item.description}>
          {shortPath(item.path) + age}
        </p>
        {item.description !== '' && <p className="s">{item.description}</p>}
      </div>
      {item.requires_closed.length > 0 && (
        <span className="pill warn" title={`Feche: ${item.requires_closed[0]}`}>
          Feche: {item.requires_closed[0]}
        </span>
      )}
      <span className="size">{formatBytes(item.size_bytes)}</span>
    </div>
  );
});
