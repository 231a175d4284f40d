import { describe, expect, it } from 'vitest';
import { costByUnitText, fixed, formatCost, formatDuration, formatDurationTick, formatInt, formatTokens, share, sumCostByUnit } from '../src/format';

describe('formatDuration', () => {
  it.each([
    [999, '999 毫秒'],
    [1000, '1.0 秒'],
    [59_999, '60.0 秒'],
    [60_000, '1.0 分'],
    [3_600_000, '1.0 小时'],
    [-1500, '-1.5 秒'],
    [0, '0 毫秒'],
    [1250, '1.2 秒'], // an exact tie goes to the even digit
    [1350, '1.4 秒'],
    [0.5, '0 毫秒'],
    [1.5, '2 毫秒'],
  ])('%d ms reads %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it('shows the dash for an absent duration', () => {
    expect(formatDuration(null)).toBe('—');
  });
});

describe('formatDurationTick', () => {
  it.each([
    [0, '0'],
    [-0, '0'],
    [5, '5 毫秒'],
    [1_000, '1 秒'],
    [1_500, '1 秒 500 毫秒'],
    [20_000, '20 秒'],
    [60_000, '1 分'],
    [80_000, '1 分 20 秒'],
    [3_600_000, '1 小时'],
    [5_400_000, '1 小时 30 分'],
    [3_600_000 + 1_000, '1 小时 1 秒'],
    [240 * 3_600_000, '240 小时'],
    [1000 * 3_600_000, '1,000 小时'],
    [-20_000, '-20 秒'],
    [0.5, '0.5 毫秒'],
  ])('%d ms on an axis reads %s', (ms, text) => {
    expect(formatDurationTick(ms)).toBe(text);
  });
});

describe('fixed', () => {
  it.each([
    [0.125, 2, '0.12'],
    [0.375, 2, '0.38'],
    [1.005, 2, '1.00'], // 1.005 is below the tie in binary
    [2.5, 0, '2'],
    [3.5, 0, '4'],
    [9.96, 1, '10.0'],
    [-0.05, 1, '-0.1'],
  ])('%d with %d decimals is %s', (x, d, text) => {
    expect(fixed(x, d)).toBe(text);
  });
});

describe('tokens and costs', () => {
  it('writes an absent token total as the dash, never 0', () => {
    expect(formatTokens(null)).toBe('—');
    expect(formatTokens(0)).toBe('0');
  });

  it('keeps costs of different units apart', () => {
    expect(costByUnitText({ USD: 0.125, CNY: 1.5 })).toBe('1.50 CNY，0.12 USD');
    const sum = sumCostByUnit([
      { cost: 1, cost_unit: 'credits' },
      { cost: 2, cost_unit: 'USD' },
      { cost: 0.5, cost_unit: 'credits' },
      { cost: 3, cost_unit: null },
      { cost: null, cost_unit: 'USD' },
    ]);
    expect(sum).toEqual({ credits: 1.5, USD: 2, unknown: 3 });
  });

  it.each([
    [945722869, '945,722,869'],
    [62688516, '62,688,516'],
    [999, '999'],
    [1000, '1,000'],
    [0, '0'],
    [-1234567, '-1,234,567'],
  ])('groups the digits of %d as %s', (n, text) => {
    expect(formatTokens(n)).toBe(text);
    expect(formatInt(n)).toBe(text);
  });

  it('writes every cost as the amount, grouped, then the unit', () => {
    // WorkBuddy's "credit" is 积分 on every screen, as in 数据来源's notes.
    expect(formatCost(48176.49, 'credit')).toBe('48,176.49 积分');
    expect(costByUnitText({ credit: 12151.48 })).toBe('12,151.48 积分');
    expect(formatCost(3, null)).toBe('3.00');
    expect(formatCost(null, 'USD')).toBe('—');
  });

  it('shares need a positive whole', () => {
    expect(share(1, 0)).toBe('—');
    expect(share(250, 1000)).toBe('25.0%');
  });
});
