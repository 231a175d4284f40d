// Number and time texts, by the reports' rules: fixed decimals rounded on the
// exact binary value with ties to the even digit, durations in 毫秒/秒/分/小时,
// local times as "%Y-%m-%d %H:%M:%S".

import { T } from './texts';

export const DASH = '—';

// `x` with `decimals` digits after the point. JavaScript's toFixed breaks
// exact ties upward; the reports break them to the even digit.
export function fixed(x: number, decimals: number): string {
  if (!Number.isFinite(x)) return DASH;
  const negative = x < 0 || Object.is(x, -0);
  const abs = Math.abs(x);
  if (abs >= 1e21) return (negative ? '-' : '') + abs.toFixed(0);
  // toFixed is exact on the binary value; 30 extra digits show every bit of
  // a double at or above 1e-9 that would tell a tie from a near tie.
  const exact = abs.toFixed(Math.min(100, decimals + 30));
  const [intPart, fracPart = ''] = exact.split('.');
  const kept = fracPart.slice(0, decimals);
  const rest = fracPart.slice(decimals);
  let digits = intPart + kept;
  let up = false;
  if (rest.length > 0) {
    const first = rest.charCodeAt(0) - 48;
    const tail = /[1-9]/.test(rest.slice(1));
    if (first > 5 || (first === 5 && tail)) up = true;
    else if (first === 5 && !tail) up = (digits.charCodeAt(digits.length - 1) - 48) % 2 === 1;
  }
  if (up) digits = incrementDecimal(digits);
  const cut = digits.length - decimals;
  const text = decimals > 0 ? `${digits.slice(0, cut)}.${digits.slice(cut)}` : digits;
  return (negative ? '-' : '') + text;
}

function incrementDecimal(digits: string): string {
  const chars = digits.split('');
  let i = chars.length - 1;
  while (i >= 0) {
    if (chars[i] === '9') {
      chars[i] = '0';
      i--;
    } else {
      chars[i] = String.fromCharCode(chars[i].charCodeAt(0) + 1);
      return chars.join('');
    }
  }
  return '1' + chars.join('');
}

export function formatDuration(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return DASH;
  const s = ms / 1000;
  const a = Math.abs(s);
  if (a < 1) return `${fixed(ms, 0)} ${T.units.ms}`;
  if (a < 60) return `${fixed(s, 1)} ${T.units.s}`;
  if (a < 3600) return `${fixed(s / 60, 1)} ${T.units.min}`;
  return `${fixed(s / 3600, 1)} ${T.units.h}`;
}

const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;

// The text of a tick on any duration axis. The axes tick at round values, and
// a round value reads round only in whole parts of its units, largest first,
// the empty ones left out: "1 分 20 秒", "2 小时 30 分", "1 秒 500 毫秒"; 0 is
// "0", since nought of any unit is the same.
export function formatDurationTick(ms: number): string {
  if (!Number.isFinite(ms)) return DASH;
  if (ms === 0) return '0';
  if (ms < 0) return `-${formatDurationTick(-ms)}`;
  const h = Math.floor(ms / HOUR);
  const m = Math.floor((ms - h * HOUR) / MINUTE);
  const s = Math.floor((ms - h * HOUR - m * MINUTE) / SECOND);
  const rest = ms - h * HOUR - m * MINUTE - s * SECOND;
  const parts: string[] = [];
  if (h > 0) parts.push(`${grouped(String(h))} ${T.units.h}`);
  if (m > 0) parts.push(`${m} ${T.units.min}`);
  if (s > 0) parts.push(`${s} ${T.units.s}`);
  if (rest > 0) parts.push(`${fixed(rest, Number.isInteger(rest) ? 0 : 1)} ${T.units.ms}`);
  return parts.join(' ');
}

function pad(n: number, width = 2): string {
  return String(n).padStart(width, '0');
}

export function formatLocalTime(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return DASH;
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return '?';
  const y = d.getFullYear();
  if (y < 0 || y > 9999) return '?';
  return `${pad(y, 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

export function formatDate(ms: number): string {
  const d = new Date(ms);
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// Digits of the whole part in groups of three: 945,722,869 and 12,151.48.
export function grouped(text: string): string {
  const m = /^(-?)(\d+)(.*)$/.exec(text);
  if (!m) return text;
  return m[1] + m[2].replace(/\B(?=(\d{3})+(?!\d))/g, ',') + m[3];
}

export function formatInt(n: number | null | undefined): string {
  if (n === null || n === undefined || !Number.isFinite(n)) return DASH;
  return grouped(String(Math.trunc(n)));
}

// "步骤 / 工具调用（失败） / 模型报错" of a turn or a task.
export function countsText(c: { step_count: number; tool_call_count: number; tool_fail_count: number; model_error_count: number }): string {
  return `${formatInt(c.step_count)} / ${formatInt(c.tool_call_count)}（${formatInt(c.tool_fail_count)}） / ${formatInt(c.model_error_count)}`;
}

// Token counts: an absent total is "—", never 0.
export function formatTokens(n: number | null | undefined): string {
  if (n === null || n === undefined || !Number.isFinite(n)) return DASH;
  return grouped(fixed(n, 0));
}

// Share of x in y with one decimal, or the dash when y is not positive.
export function share(x: number, y: number): string {
  if (!(y > 0) || !Number.isFinite(x)) return DASH;
  return `${fixed((x * 100) / y, 1)}%`;
}

// A cost unit as the page names it: the products record WorkBuddy's as
// "credit", which the page (and 数据来源's notes) call 积分.
const UNIT_NAME: Record<string, string> = { credit: '积分' };

export function unitName(unit: string | null | undefined): string {
  return unit == null ? '' : (UNIT_NAME[unit] ?? unit);
}

// Every cost reads the same way: the amount, grouped, then its unit.
export function formatCost(amount: number | null | undefined, unit: string | null | undefined): string {
  if (amount === null || amount === undefined || !Number.isFinite(amount)) return DASH;
  return `${grouped(fixed(amount, 2))} ${unitName(unit)}`.trimEnd();
}

// One amount per unit, units in byte order, never added together.
export function costByUnitText(map: Record<string, number | null> | null | undefined): string {
  if (!map) return '';
  const units = Object.keys(map).sort(byteOrder);
  return units.map((u) => formatCost(map[u] ?? NaN, u)).join('，');
}

// Costs of several rows kept per unit: a row without a unit counts under
// "unknown", as the back end's overview does.
export function sumCostByUnit(rows: { cost: number | null; cost_unit: string | null }[]): Record<string, number> {
  const out: Record<string, number> = {};
  for (const r of rows) {
    if (r.cost === null || !Number.isFinite(r.cost)) continue;
    const unit = r.cost_unit ?? 'unknown';
    out[unit] = (out[unit] ?? 0) + r.cost;
  }
  return out;
}

export function byteOrder(a: string, b: string): number {
  const ea = new TextEncoder().encode(a);
  const eb = new TextEncoder().encode(b);
  const n = Math.min(ea.length, eb.length);
  for (let i = 0; i < n; i++) if (ea[i] !== eb[i]) return ea[i] - eb[i];
  return ea.length - eb.length;
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${fixed(n / 1024, 1)} KB`;
  return `${fixed(n / (1024 * 1024), 1)} MB`;
}
