import { describe, expect, it } from 'vitest';
import { END_REASON_NAME, named, STEP_STATUS_NAME } from '../src/texts';

describe('stored values by name', () => {
  it.each([
    [END_REASON_NAME, 'end_turn', '正常结束', 'end_turn'],
    [END_REASON_NAME, 'max_tokens', '达到长度上限', 'max_tokens'],
    [END_REASON_NAME, 'cancelled', '已取消', 'cancelled'],
    [STEP_STATUS_NAME, 'completed', '完成', 'completed'],
    // Unknown values stay as they are, and need no tooltip.
    [END_REASON_NAME, 'a_new_reason', 'a_new_reason', undefined],
    [STEP_STATUS_NAME, 'toString', 'toString', undefined],
  ])('%#: %s reads %s', (names, raw, text, title) => {
    expect(named(names, raw)).toEqual({ text, title });
  });
});
