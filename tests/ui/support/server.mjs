// Serves ui/ on a loopback port the way the program's page table does: the
// @VOXTARI_VERSION@ token is replaced with the project version from CMakeLists.txt.
import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const uiRoot = path.join(repoRoot, 'ui');

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
};
const TEXT_TYPES = new Set(['.html', '.js', '.mjs', '.css', '.svg', '.json']);

export async function projectVersion() {
  const cmake = await fs.readFile(path.join(repoRoot, 'CMakeLists.txt'), 'utf8');
  const match = cmake.match(/project\(\s*voxtari\s+VERSION\s+([0-9][0-9.]*)/);
  if (!match) throw new Error('no project version in CMakeLists.txt');
  return match[1];
}

export async function startUiServer() {
  const version = await projectVersion();
  const server = http.createServer(async (request, response) => {
    const urlPath = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    const file = path.resolve(uiRoot, '.' + urlPath);
    if (!file.startsWith(uiRoot + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const ext = path.extname(file);
      let body = await fs.readFile(file);
      if (TEXT_TYPES.has(ext)) body = body.toString('utf8').replaceAll('@VOXTARI_VERSION@', version);
      response.writeHead(200, { 'Content-Type': MIME[ext] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: (page) => `http://127.0.0.1:${port}/${page}`,
    version,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
