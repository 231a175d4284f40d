import { useEffect, useRef, useState } from 'preact/hooks';
import type { Option } from './options';
import { T } from '../texts';
import { hideTip, showTip } from '../components/tooltip';

type Lib = typeof import('./echarts');
let lib: Promise<Lib> | null = null;
function loadLib(): Promise<Lib> {
  if (!lib) lib = import('./echarts');
  return lib;
}

function dark(): boolean {
  return typeof matchMedia !== 'undefined' && matchMedia('(prefers-color-scheme: dark)').matches;
}

// One ECharts instance; the numbers are always also shown beside it.
export function Chart({ option, height, label }: { option: Option; height: number; label: string }) {
  const box = useRef<HTMLDivElement>(null);
  const inst = useRef<{ setOption: (o: unknown, notMerge?: boolean) => void; resize: () => void; dispose: () => void } | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  // The loading mark leaves the page with the first paint of the chart.
  const [ready, setReady] = useState(false);
  const [theme, setTheme] = useState(dark());

  useEffect(() => {
    const mq = matchMedia('(prefers-color-scheme: dark)');
    const on = () => setTheme(mq.matches);
    mq.addEventListener('change', on);
    return () => mq.removeEventListener('change', on);
  }, []);

  useEffect(() => {
    let disposed = false;
    let ro: ResizeObserver | null = null;
    loadLib()
      .then(({ echarts }) => {
        if (disposed || !box.current) return;
        const chart = echarts.init(box.current, theme ? 'dark' : undefined, { renderer: 'canvas' });
        inst.current = chart as unknown as typeof inst.current;
        chart.setOption({ backgroundColor: 'transparent', textStyle: { fontFamily: 'inherit' }, ...option }, true);
        // An axis whose labels are cut tells their events: the whole text
        // shows under the pointer.
        chart.on('mouseover', (p) => {
          const q = p as unknown as { targetType?: string; value?: unknown; event?: { event?: MouseEvent } };
          const e = q.event?.event;
          if (q.targetType === 'axisLabel' && box.current && e) showTip(box.current, String(q.value ?? ''), e.clientX, e.clientY);
        });
        chart.on('mouseout', (p) => {
          if ((p as unknown as { targetType?: string }).targetType === 'axisLabel') hideTip();
        });
        setReady(true);
        let pending = 0;
        ro = new ResizeObserver(() => {
          if (pending) return;
          pending = requestAnimationFrame(() => {
            pending = 0;
            chart.resize();
          });
        });
        ro.observe(box.current);
      })
      .catch((e) => setFailed(String(e)));
    return () => {
      disposed = true;
      ro?.disconnect();
      inst.current?.dispose();
      inst.current = null;
    };
  }, [theme]);

  useEffect(() => {
    inst.current?.setOption({ backgroundColor: 'transparent', textStyle: { fontFamily: 'inherit' }, ...option }, true);
  }, [option]);

  return (
    <div class="chart" role="img" aria-label={label} style={{ height: `${height}px` }}>
      {failed ? <p class="error-text">{failed}</p> : <div ref={box} class="chart-canvas" style={{ height: `${height}px` }} />}
      {!failed && !ready && <span class="sr-only">{T.state.loading}</span>}
    </div>
  );
}
