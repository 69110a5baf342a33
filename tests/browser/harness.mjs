// The browser-test harness: Debian's chromium, headless, driven by playwright-core (never a downloaded
// browser), a loopback HTTP server for the test's own files, screenshots kept as artefacts, and an HLS
// fixture made with ffmpeg. Tests are node:test files run by CTest (see tarn_browser_test in
// cmake/tarn.cmake), which sets TARN_ARTEFACT_DIR to build/artefacts/browser/<test name>.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

export const artefactDir = path.resolve(process.env.TARN_ARTEFACT_DIR ?? 'artefacts');

// A fresh folder below the artefact folder, emptied first.
export function workDir(name) {
  const dir = path.join(artefactDir, name);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// A browser context of its own, with a fresh profile that is removed again by `close()`. `extraArgs` go to
// chromium after the fixed ones (`--host-resolver-rules=MAP tarn.test 127.0.0.1`, say).
export async function launchBrowser({ viewport = { width: 1280, height: 800 }, extraArgs = [], ...options } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      ...extraArgs,
    ],
    viewport,
    locale: 'zh-CN',
    ...options,
  });
  const close = context.close.bind(context);
  context.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return context;
}

// Errors a page reports (uncaught exceptions, console errors, dialogs it opens), for a test to assert
// that there were none.
export function watchPage(page) {
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  page.on('dialog', async (dialog) => {
    problems.push(`dialog: ${dialog.message()}`);
    await dialog.dismiss();
  });
  return problems;
}

// Clicks what submits a form or follows a link and waits until the page it leads to has loaded. (Waiting for
// the load state alone returns at once: the page being left is loaded already.)
export async function navigate(page, selector) {
  await Promise.all([page.waitForEvent('framenavigated'), page.click(selector)]);
  await page.waitForLoadState('load');
}

// Reloads the page until `done()` holds; a program that never gets there fails the test after 600 tries (over
// two minutes): a bound for a hang, not a timing.
export async function reloadUntil(page, done, what) {
  for (let i = 0; i < 600; i++) {
    if (await done()) return;
    await new Promise((resolve) => setTimeout(resolve, 200));
    await page.reload({ waitUntil: 'load' });
  }
  throw new Error(`never saw ${what}`);
}

// Saves a PNG of the page under the artefact folder and returns its path.
export async function screenshot(page, name, options = {}) {
  fs.mkdirSync(artefactDir, { recursive: true });
  const file = path.join(artefactDir, `${name}.png`);
  await page.screenshot({ path: file, ...options });
  return file;
}

const axeScript = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

// Runs axe-core on the page as it stands and answers its serious and critical findings, one line per element
// ("rule: element: what fails"). The whole report, findings it could not decide included, is kept as
// <name>.axe.json beside the screenshots.
export async function accessibilityProblems(page, name) {
  await page.addScriptTag({ path: axeScript });
  const { violations, incomplete } = await page.evaluate(
    () => window.axe.run(document, { resultTypes: ['violations', 'incomplete'] }));
  fs.mkdirSync(artefactDir, { recursive: true });
  const brief = (results) => results.map(({ id, impact, help, nodes }) => ({
    id, impact, help, nodes: nodes.map((n) => ({ target: n.target.join(' '), summary: n.failureSummary })),
  }));
  fs.writeFileSync(path.join(artefactDir, `${name}.axe.json`),
    JSON.stringify({ violations: brief(violations), incomplete: brief(incomplete) }, null, 1));
  return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')}: ${n.failureSummary}`));
}

const contentTypes = {
  '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.svg': 'image/svg+xml', '.png': 'image/png', '.jpg': 'image/jpeg', '.m3u8': 'application/vnd.apple.mpegurl',
  '.ts': 'video/mp2t', '.m4s': 'video/iso.segment', '.mp4': 'video/mp4', '.json': 'application/json',
};

export function contentType(file) {
  return contentTypes[path.extname(file).toLowerCase()] ?? 'application/octet-stream';
}

// Answers with a file below `root` named by `relative` (a URL path, percent-encoded); false when there is none.
export function sendFileFrom(res, root, relative, status = 200) {
  let name;
  try {
    name = decodeURIComponent(relative.split('?')[0]);
  } catch {
    return false;
  }
  const file = path.resolve(root, '.' + path.posix.normalize('/' + name));
  if (!file.startsWith(path.resolve(root) + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    return false;
  }
  res.writeHead(status, { 'content-type': contentType(file), 'cache-control': 'no-store' });
  fs.createReadStream(file).pipe(res);
  return true;
}

// An HTTP server on a free loopback port. `handler(req, res)` answers each request.
export async function startServer(handler) {
  const server = http.createServer((req, res) => {
    Promise.resolve(handler(req, res)).catch((error) => {
      res.writeHead(500, { 'content-type': 'text/plain' });
      res.end(String(error?.stack ?? error));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

// A short HLS stream (H.264 and AAC in MPEG-TS segments of 2 s) made with ffmpeg: `<dir>/index.m3u8`.
export function makeHlsFixture(dir, seconds = 8) {
  fs.mkdirSync(dir, { recursive: true });
  execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', `testsrc2=size=640x360:rate=25:duration=${seconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=44100:duration=${seconds}`,
    '-c:v', 'libx264', '-profile:v', 'main', '-pix_fmt', 'yuv420p', '-g', '50',
    '-c:a', 'aac', '-b:a', '64k',
    '-f', 'hls', '-hls_time', '2', '-hls_playlist_type', 'vod',
    '-hls_segment_filename', path.join(dir, 'seg%03d.ts'), path.join(dir, 'index.m3u8'),
  ]);
  return path.join(dir, 'index.m3u8');
}
