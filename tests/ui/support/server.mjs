// Serves ui/ on a loopback port the way the program's page table does: the
// @VOXTARI_VERSION@ token is replaced with the project version from CMakeLists.txt,
// the build settings' tokens with their defaults (no account service) unless a
// suite gives values, and the account client's bundle is served from node_modules.
// Every response carries the program's Content-Security-Policy, made from the
// same template (shell/page_policy.csp) for the account service in use.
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

// The default of a CMake cache setting of type STRING in CMakeLists.txt.
export async function buildSettingDefault(name) {
  const cmake = await fs.readFile(path.join(repoRoot, 'CMakeLists.txt'), 'utf8');
  const match = cmake.match(new RegExp(`set\\(${name} "([^"]*)" CACHE STRING`));
  if (!match) throw new Error(`no ${name} in CMakeLists.txt`);
  return match[1];
}

// Where the build takes the files that are not under ui/.
const VENDOR_FILES = {
  '/assets/vendor/supabase.js': path.join(repoRoot, 'node_modules/@supabase/supabase-js/dist/umd/supabase.js'),
};

// The program's policy for the pages: the template's lines joined, its token
// replaced with the account service's origin (none when there is no service).
export async function contentSecurityPolicy(accountServiceUrl) {
  const template = await fs.readFile(path.join(repoRoot, 'shell/page_policy.csp'), 'utf8');
  const origin = accountServiceUrl ? new URL(accountServiceUrl).origin : '';
  return template
    .replaceAll('@ACCOUNT_SERVICE_ORIGIN@', origin)
    .replace(/\s+/g, ' ')
    .replace(/ ;/g, ';')
    .trim();
}

// substitutions: { TOKEN: value } over the build's defaults.
export async function startUiServer(substitutions = {}) {
  const version = await projectVersion();
  const tokens = Object.entries({
    '@VOXTARI_VERSION@': version,
    '@VOXTARI_SUPABASE_URL@': await buildSettingDefault('VOXTARI_SUPABASE_URL'),
    '@VOXTARI_SUPABASE_ANON_KEY@': await buildSettingDefault('VOXTARI_SUPABASE_ANON_KEY'),
    '@VOXTARI_WEB_HOST@': await buildSettingDefault('VOXTARI_WEB_HOST'),
    ...substitutions,
  });
  const policy = await contentSecurityPolicy(Object.fromEntries(tokens)['@VOXTARI_SUPABASE_URL@']);
  const server = http.createServer(async (request, response) => {
    const urlPath = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    const file = VENDOR_FILES[urlPath] ?? path.resolve(uiRoot, '.' + urlPath);
    if (!VENDOR_FILES[urlPath] && !file.startsWith(uiRoot + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const ext = path.extname(file);
      let body = await fs.readFile(file);
      if (TEXT_TYPES.has(ext)) {
        let text = body.toString('utf8');
        for (const [token, value] of tokens) text = text.replaceAll(token, value);
        body = text;
      }
      response.writeHead(200, {
        'Content-Type': MIME[ext] ?? 'application/octet-stream',
        'Content-Security-Policy': policy,
      });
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
