// A table body for lists that may run to thousands of rows: short lists
// render every row; longer ones only the rows near the viewport, between two
// hidden spacer rows that keep the scroll height. The table says how many
// rows it has in all (aria-rowcount) and each row its place (aria-rowindex),
// so assistive technology knows the whole list while few rows exist.
import { useWindowVirtualizer } from '@tanstack/react-virtual';
import { useRef, type ReactNode } from 'react';

export const VIRTUAL_FROM = 200;

/** The table's own attributes for a body of `count` rows below one header row. */
export function virtualTableProps(count: number): { 'aria-rowcount'?: number } {
  return count >= VIRTUAL_FROM ? { 'aria-rowcount': count + 1 } : {};
}

/** The attributes of body row `index`: its place among all rows, the header being the first. */
export const rowIndexProps = (index: number) => ({ 'aria-rowindex': index + 2 });

export function VirtualRows({
  count,
  rowHeight,
  renderRow,
}: {
  count: number;
  /** About how tall one row is, in pixels, before rows are measured. */
  rowHeight: number;
  renderRow: (index: number) => ReactNode;
}) {
  const body = useRef<HTMLTableSectionElement>(null);
  const virtual = count >= VIRTUAL_FROM;
  const virtualizer = useWindowVirtualizer({
    count: virtual ? count : 0,
    estimateSize: () => rowHeight,
    overscan: 15,
    scrollMargin: body.current?.offsetTop ?? 0,
    // Rows are there on the first render, before the window has been measured.
    initialRect: typeof window === 'undefined' ? undefined : { width: window.innerWidth, height: window.innerHeight },
  });
  if (!virtual) return <tbody ref={body}>{Array.from({ length: count }, (_, index) => renderRow(index))}</tbody>;
  const rows = virtualizer.getVirtualItems();
  const before = rows.length > 0 ? rows[0]!.start - virtualizer.options.scrollMargin : 0;
  const after = rows.length > 0 ? virtualizer.getTotalSize() - (rows[rows.length - 1]!.end - virtualizer.options.scrollMargin) : 0;
  return (
    <tbody ref={body}>
      {before > 0 ? <tr aria-hidden="true" style={{ height: before }} /> : null}
      {rows.map((row) => renderRow(row.index))}
      {after > 0 ? <tr aria-hidden="true" style={{ height: after }} /> : null}
    </tbody>
  );
}
