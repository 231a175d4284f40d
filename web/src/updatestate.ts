import type { UpdateCheck, UpdateProgress } from './ipc/types';
import { formatBytes } from './format';
import { T } from './texts';

// The install bar: a percentage when the size is known, else bytes so far.
export function updateBar(p: UpdateProgress): { text: string; fill: number | null } {
  const phase =
    p.phase === 'downloading' ? T.settings.downloading : p.phase === 'verifying' ? T.settings.verifying : T.settings.installing;
  if (p.total === null || p.percent === null) return { text: `${phase} ${formatBytes(p.downloaded)}`, fill: null };
  return { text: `${phase} ${p.percent}%`, fill: p.percent / 100 };
}

// Exactly what the check answered, untrimmed and unchanged: the back end checks
// the address and the digest itself.
export function installArgs(check: UpdateCheck): { downloadUrl: string; sha256: string | null } | null {
  if (!check.has_update || check.download_url === null) return null;
  return { downloadUrl: check.download_url, sha256: check.sha256 };
}
