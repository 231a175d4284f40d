// Copies the page into dist/ (index.html and public/): the stand-in build of a
// page that has no script of its own yet.
import { cpSync, existsSync, mkdirSync, rmSync } from 'node:fs';

rmSync('dist', { recursive: true, force: true });
mkdirSync('dist', { recursive: true });
cpSync('index.html', 'dist/index.html');
if (existsSync('public')) cpSync('public', 'dist', { recursive: true });
