// A fixed-height window over a long list: only the rows in view (and a few
// beside them) exist as elements, and a row re-renders only when its item,
// its place or its selection changes.
import { Component, type ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

interface RowProps<T> {
  item: T;
  index: number;
  top: number;
  height: number;
  selected: boolean;
  id: string;
  render: (item: T, index: number) => ComponentChildren;
  onClick: (index: number) => void;
  onOpen: (index: number) => void;
}

class Row<T> extends Component<RowProps<T>> {
  shouldComponentUpdate(next: RowProps<T>): boolean {
    const p = this.props;
    return next.item !== p.item || next.top !== p.top || next.selected !== p.selected || next.render !== p.render;
  }
  render() {
    const { item, index, top, height, selected, id, render, onClick, onOpen } = this.props;
    return (
      <div
        id={id}
        role="option"
        aria-selected={selected}
        class={selected ? 'vrow selected' : 'vrow'}
        style={{ transform: `translateY(${top}px)`, height: `${height}px` }}
        onClick={() => {
          // One click opens the row; the keyboard selects with the arrows
          // and opens with Enter.
          onClick(index);
          onOpen(index);
        }}
      >
        {render(item, index)}
      </div>
    );
  }
}

export interface VirtualListProps<T> {
  items: T[];
  rowHeight: number;
  label: string;
  keyOf: (item: T) => string | number;
  render: (item: T, index: number) => ComponentChildren;
  header?: ComponentChildren;
  selectedKey: string | number | null;
  onSelect: (key: string | number) => void;
  onOpen: (item: T) => void;
  // Called when the window comes within `ahead` rows of the end, to fetch
  // more rows before the scroll gets there.
  onNearEnd?: () => void;
  ahead?: number;
  // With more rows to come (complete false), End asks for all of them and
  // then goes to the last.
  complete?: boolean;
  onEnd?: () => void;
  autoFocus?: boolean;
  footer?: ComponentChildren;
}

const OVERSCAN = 6;
let listSeq = 0;

export function VirtualList<T>(props: VirtualListProps<T>) {
  const { items, rowHeight, keyOf, selectedKey } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 600 });
  const [idBase] = useState(() => `vl${++listSeq}`);
  const frame = useRef(0);

  const selectedIndex = selectedKey === null ? -1 : items.findIndex((it) => keyOf(it) === selectedKey);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () => setView({ top: el.scrollTop, height: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  useEffect(() => {
    if (props.autoFocus) scroller.current?.focus({ preventScroll: true });
    // Back on the list: the selected row is in view again.
    if (selectedIndex >= 0) scrollIntoView(selectedIndex);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const onScroll = () => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const el = scroller.current;
      if (el) setView({ top: el.scrollTop, height: el.clientHeight });
    });
  };

  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  const headerHeight = props.header ? rowHeight : 0;
  const total = items.length * rowHeight;
  const first = Math.max(0, Math.floor((view.top - headerHeight) / rowHeight) - OVERSCAN);
  const last = Math.min(items.length, Math.ceil((view.top - headerHeight + view.height) / rowHeight) + OVERSCAN);

  useEffect(() => {
    const ahead = Math.max(OVERSCAN, props.ahead ?? OVERSCAN);
    if (props.onNearEnd && items.length > 0 && last >= items.length - ahead) props.onNearEnd();
  }, [last, items.length]);

  // End pressed before every row was there: the last row once they all are.
  const endPending = useRef(false);
  useEffect(() => {
    if (endPending.current && props.complete !== false && items.length > 0) {
      endPending.current = false;
      select(items.length - 1);
    }
  }, [items.length, props.complete]);

  function scrollIntoView(index: number) {
    const el = scroller.current;
    if (!el) return;
    const top = headerHeight + index * rowHeight;
    if (top < el.scrollTop + headerHeight) el.scrollTop = top - headerHeight;
    else if (top + rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = top + rowHeight - el.clientHeight;
  }

  const select = (index: number) => {
    const item = items[index];
    if (item === undefined) return;
    props.onSelect(keyOf(item));
    scrollIntoView(index);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (items.length === 0) return;
    const page = Math.max(1, Math.floor((scroller.current?.clientHeight ?? rowHeight) / rowHeight) - 1);
    let next = -1;
    if (e.key === 'ArrowDown') next = Math.min(items.length - 1, selectedIndex + 1);
    else if (e.key === 'ArrowUp') next = Math.max(0, selectedIndex < 0 ? 0 : selectedIndex - 1);
    else if (e.key === 'PageDown') next = Math.min(items.length - 1, Math.max(0, selectedIndex) + page);
    else if (e.key === 'PageUp') next = Math.max(0, selectedIndex - page);
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') {
      next = items.length - 1;
      if (props.complete === false && props.onEnd) {
        endPending.current = true;
        props.onEnd();
      }
    }
    else if (e.key === 'Enter' && selectedIndex >= 0) {
      e.preventDefault();
      props.onOpen(items[selectedIndex]);
      return;
    }
    if (next >= 0) {
      e.preventDefault();
      select(next);
    }
  };

  const rows: ComponentChildren[] = [];
  for (let i = first; i < last; i++) {
    const item = items[i];
    rows.push(
      <Row
        key={keyOf(item)}
        item={item}
        index={i}
        top={i * rowHeight}
        height={rowHeight}
        selected={i === selectedIndex}
        id={`${idBase}-${i}`}
        render={props.render}
        onClick={select}
        onOpen={(index) => props.onOpen(items[index])}
      />,
    );
  }

  return (
    <div
      class="vlist"
      ref={scroller}
      tabIndex={0}
      role="listbox"
      aria-label={props.label}
      aria-activedescendant={selectedIndex >= 0 ? `${idBase}-${selectedIndex}` : undefined}
      onScroll={onScroll}
      onKeyDown={onKeyDown}
    >
      {props.header && (
        <div class="vhead" style={{ height: `${rowHeight}px` }}>
          {props.header}
        </div>
      )}
      <div class="vbody" style={{ height: `${total}px` }}>
        {rows}
      </div>
      {props.footer}
    </div>
  );
}
