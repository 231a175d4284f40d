// The scan button of a screen that has nothing to show before a scan.
import { useApp } from '../context';
import { T } from '../texts';

export function ScanButton() {
  const { scan, scanState } = useApp();
  return (
    <button type="button" class="primary" disabled={scanState.kind === 'running'} onClick={() => scan(false)}>
      {T.scan.button}
    </button>
  );
}
