// The stages in order: drag a stage's handle to move it, or focus the handle
// and use the arrow keys (Home and End for the ends); every move is announced.
// Each shows the file name and id the next save gives it.
import { DndContext, PointerSensor, closestCenter, useSensor, useSensors, type DragEndEvent } from '@dnd-kit/core';
import { SortableContext, useSortable, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { Button } from '@orvik/design';
import { useState, type KeyboardEvent } from 'react';
import { keyboardTarget, type EditorStage, type MoveKey, type StagePreview } from './model';

const MOVE_KEYS: readonly string[] = ['ArrowUp', 'ArrowDown', 'Home', 'End'];

interface ItemProps {
  stage: EditorStage;
  index: number;
  count: number;
  preview: StagePreview;
  selected: boolean;
  hasIssues: boolean;
  onSelect: () => void;
  onMove: (to: number) => void;
}

function StageItem({ stage, index, count, preview, selected, hasIssues, onSelect, onMove }: ItemProps) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({
    id: stage.key,
  });
  const label = stage.name.trim() || 'Untitled stage';
  function onHandleKey(event: KeyboardEvent<HTMLButtonElement>) {
    if (!MOVE_KEYS.includes(event.key)) return;
    event.preventDefault();
    const target = keyboardTarget(index, count, event.key as MoveKey);
    if (target !== null) onMove(target);
  }
  return (
    <li
      ref={setNodeRef}
      className={['stage-item', selected ? 'selected' : '', isDragging ? 'dragging' : ''].filter(Boolean).join(' ')}
      style={{ transform: CSS.Transform.toString(transform), transition }}
    >
      <button
        ref={setActivatorNodeRef}
        type="button"
        className="stage-handle"
        {...attributes}
        {...listeners}
        aria-label={`Move ${label}, stage ${index + 1} of ${count}`}
        aria-describedby="stage-move-help"
        // dnd-kit's own key handling is replaced by ours: arrows move at once.
        onKeyDown={onHandleKey}
      >
        <span aria-hidden="true">⠿</span>
      </button>
      <button
        type="button"
        className="stage-select"
        aria-current={selected ? 'true' : undefined}
        onClick={onSelect}
      >
        <span className="stage-name">
          {index + 1}. {label}
          {hasIssues ? <span className="stage-issue"> (needs attention)</span> : null}
        </span>
        <span className="stage-file mono">{preview.fileName}</span>
      </button>
    </li>
  );
}

export function StageList({
  stages,
  previews,
  selectedKey,
  stagesWithIssues,
  onSelect,
  onReorder,
  onAdd,
}: {
  stages: EditorStage[];
  previews: StagePreview[];
  selectedKey: string | null;
  stagesWithIssues: Set<number>;
  onSelect: (key: string) => void;
  onReorder: (from: number, to: number) => void;
  onAdd: () => void;
}) {
  const [announcement, setAnnouncement] = useState('');
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 4 } }));

  function move(from: number, to: number, how: 'key' | 'drag') {
    const stage = stages[from];
    onReorder(from, to);
    if (stage) setAnnouncement(`${stage.name || 'Untitled stage'} moved to position ${to + 1} of ${stages.length}.`);
    if (how === 'key') {
      // The handle moves with its stage; keep the focus on it.
      requestAnimationFrame(() => {
        const handles = document.querySelectorAll<HTMLButtonElement>('.stage-handle');
        handles[to]?.focus();
      });
    }
  }

  function onDragEnd(event: DragEndEvent) {
    if (!event.over || event.active.id === event.over.id) return;
    const from = stages.findIndex((stage) => stage.key === event.active.id);
    const to = stages.findIndex((stage) => stage.key === event.over!.id);
    if (from >= 0 && to >= 0) move(from, to, 'drag');
  }

  return (
    <nav className="stage-list" aria-label="Stages">
      <p id="stage-move-help" className="visually-hidden">
        Drag to reorder, or press the arrow keys to move the stage up or down, Home or End to move it to either end.
      </p>
      <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
        <SortableContext items={stages.map((stage) => stage.key)} strategy={verticalListSortingStrategy}>
          <ol aria-label="Stage order">
            {stages.map((stage, index) => (
              <StageItem
                key={stage.key}
                stage={stage}
                index={index}
                count={stages.length}
                preview={previews[index]!}
                selected={stage.key === selectedKey}
                hasIssues={stagesWithIssues.has(index)}
                onSelect={() => onSelect(stage.key)}
                onMove={(to) => move(index, to, 'key')}
              />
            ))}
          </ol>
        </SortableContext>
      </DndContext>
      <Button onClick={onAdd}>Add stage</Button>
      <p className="visually-hidden" role="status" aria-live="polite">
        {announcement}
      </p>
    </nav>
  );
}
