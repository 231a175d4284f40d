import { describe, expect, it } from 'vitest';
import { installArgs, updateBar } from '../src/updatestate';
import type { UpdateCheck } from '../src/ipc/types';

const check: UpdateCheck = {
  current_version: '0.1.0',
  latest_version: '0.2.0',
  has_update: true,
  pub_date: null,
  notes: '',
  download_url: ' https://example.invalid/a b.msi?x=1 ',
  sha256: ' ABCDEF ',
  force: false,
  platform: 'windows-x86_64',
};

describe('installing an update', () => {
  it('passes exactly the address and digest that the check answered', () => {
    expect(installArgs(check)).toEqual({ downloadUrl: ' https://example.invalid/a b.msi?x=1 ', sha256: ' ABCDEF ' });
    expect(installArgs({ ...check, sha256: null })).toEqual({ downloadUrl: check.download_url, sha256: null });
  });

  it('offers nothing without an update or an address', () => {
    expect(installArgs({ ...check, has_update: false })).toBeNull();
    expect(installArgs({ ...check, download_url: null })).toBeNull();
  });

  it('shows a percentage when the size is known, else the bytes so far', () => {
    expect(updateBar({ phase: 'downloading', downloaded: 512, total: 1024, percent: 50 })).toEqual({ text: '正在下载 50%', fill: 0.5 });
    expect(updateBar({ phase: 'downloading', downloaded: 3 * 1024 * 1024, total: null, percent: null })).toEqual({ text: '正在下载 3.0 MB', fill: null });
    expect(updateBar({ phase: 'verifying', downloaded: 10, total: 0, percent: null }).fill).toBeNull();
  });
});
