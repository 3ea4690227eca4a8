import { useEffect, useRef } from 'preact/hooks';
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';

export interface Bar {
  label: string;
  value: number;
}

// Round trips per target as bars; the figures are also in the table beside it for screen readers.
export function BarChart({ bars, label }: { bars: Bar[]; label: string }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = box.current;
    if (!element || bars.length === 0) return undefined;
    const xs = bars.map((_, i) => i);
    const ys = bars.map((b) => b.value);
    const width = () => Math.max(280, element.clientWidth);
    const many = bars.length > 8;
    const chart = new uPlot(
      {
        width: width(),
        height: many ? 300 : 240,
        legend: { show: false },
        cursor: { show: false },
        scales: { x: { time: false, range: [-0.5, bars.length - 0.5] }, y: { range: [0, Math.max(1, ...ys) * 1.1] } },
        axes: [
          {
            values: (_u, splits) => splits.map((s) => {
              const name = bars[Math.round(s)]?.label ?? '';
              return Number.isInteger(s) ? (name.length > 12 ? `${name.slice(0, 11)}…` : name) : '';
            }),
            splits: () => xs,
            rotate: many ? -50 : 0,
            size: many ? 90 : 40,
            gap: 4,
            font: '12px system-ui, sans-serif',
          },
          { font: '12px system-ui, sans-serif', values: (_u, splits) => splits.map((s) => (Number.isInteger(s) ? String(s) : '')) },
        ],
        series: [
          {},
          {
            label,
            fill: '#2f7d5b',
            stroke: '#1f5e43',
            paths: uPlot.paths.bars!({ size: [0.7, 48] }),
            points: { show: false },
          },
        ],
      },
      [xs, ys],
      element,
    );
    const observer = new ResizeObserver(() => chart.setSize({ width: width(), height: chart.height }));
    observer.observe(element);
    return () => {
      observer.disconnect();
      chart.destroy();
    };
  }, [bars, label]);
  return <div class="chart" ref={box} role="img" aria-label={label} />;
}
