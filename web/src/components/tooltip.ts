// The page's own tooltips, in place of the browser's for the `title`
// attribute. The window's toolkit draws a native tooltip and hides it only
// when the pointer moves: a click that replaces the element under a still
// pointer would leave it floating over the next screen. This one belongs to
// its element and leaves with it, with a click, a key, a scroll or a new
// screen.
const DELAY_MS = 500;

let box: HTMLDivElement | null = null;
let anchor: Element | null = null;
let timer = 0;
let watch = 0;

function tipBox(): HTMLDivElement {
  if (!box) {
    box = document.createElement('div');
    box.className = 'tip';
    box.setAttribute('role', 'tooltip');
    box.hidden = true;
    document.body.appendChild(box);
  }
  return box;
}

export function hideTip(): void {
  clearTimeout(timer);
  clearInterval(watch);
  timer = 0;
  watch = 0;
  anchor = null;
  if (box) box.hidden = true;
}

// Shows `text` near the pointer at (x, y) after the usual delay, for as long
// as `owner` stays in the page.
export function showTip(owner: Element, text: string, x: number, y: number): void {
  if (anchor === owner && box && !box.hidden) return;
  hideTip();
  if (!text) return;
  anchor = owner;
  timer = window.setTimeout(() => {
    const b = tipBox();
    b.textContent = text;
    b.hidden = false;
    const r = b.getBoundingClientRect();
    b.style.left = `${Math.max(4, Math.min(x + 12, innerWidth - r.width - 4))}px`;
    b.style.top = `${y + 18 + r.height > innerHeight ? Math.max(4, y - r.height - 8) : y + 18}px`;
    watch = window.setInterval(() => {
      if (!owner.isConnected) hideTip();
    }, 200);
  }, DELAY_MS);
}

// Takes over every `title` of the page: moved to `data-tip` when the pointer
// first comes over it, before the browser would show its own.
export function installTooltips(): () => void {
  const over = (e: PointerEvent) => {
    const el = (e.target as Element | null)?.closest?.('[title], [data-tip]');
    if (!el) return;
    const title = el.getAttribute('title');
    if (title !== null) {
      el.setAttribute('data-tip', title);
      el.removeAttribute('title');
    }
    showTip(el, el.getAttribute('data-tip') ?? '', e.clientX, e.clientY);
  };
  const out = (e: PointerEvent) => {
    if (anchor && !(e.relatedTarget instanceof Node && anchor.contains(e.relatedTarget))) hideTip();
  };
  const events: [string, EventListener][] = [
    ['pointerover', over as EventListener],
    ['pointerout', out as EventListener],
    ['pointerdown', hideTip],
    ['keydown', hideTip],
    ['wheel', hideTip],
  ];
  for (const [name, fn] of events) document.addEventListener(name, fn, true);
  window.addEventListener('hashchange', hideTip);
  return () => {
    for (const [name, fn] of events) document.removeEventListener(name, fn, true);
    window.removeEventListener('hashchange', hideTip);
    hideTip();
  };
}
