// What the play page costs a visitor before anything plays: the real program on the test catalogue, the play
// page opened straight (no click that starts playback) in headless chromium at 1366×768, and every request
// until the network has been idle for a second, counted with its bytes on the wire (headers and body) by kind.
// Outside CI; figures go to bench/README.md by hand.
//
//   node bench/pages/play_weight.mjs [build tree]      # default build/ci (make_pages_catalogue, tarn_web)
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import { launchBrowser, makeHlsFixture, sendFileFrom, startServer } from '../../tests/browser/harness.mjs';
import { startProgram } from '../../tests/browser/program.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(process.argv[2] ?? path.join(root, 'build/ci'));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tarn-play-weight-'));

// The episode as resource sites serve them: 20 s of 640×360 video in ten segments.
makeHlsFixture(path.join(work, 'media', 'hls'), 20);
const media = await startServer((req, res) => {
  res.setHeader('access-control-allow-origin', '*');
  if (req.url.startsWith('/media/poster/')) {
    res.writeHead(200, { 'content-type': 'image/svg+xml' });
    res.end('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 300"><rect width="200" height="300"/></svg>');
    return;
  }
  if (req.url.startsWith('/media/') && sendFileFrom(res, path.join(work, 'media'), req.url.slice('/media/'.length))) return;
  res.writeHead(404);
  res.end();
});
let ids;
const program = await startProgram(path.join(build, 'tarn_web/tarn_web'), path.join(work, 'site'), {
  templates: path.join(root, 'templates/default'),
  prepare(dir) {
    const printed = execFileSync(path.join(build, 'tarn_web/make_pages_catalogue'), [dir, `${media.origin}/media/`],
      { encoding: 'utf8' });
    ids = Object.fromEntries(printed.trim().split('\n').map((line) => line.split('\t')));
  },
});
const browser = await launchBrowser({ viewport: { width: 1366, height: 768 } });
try {
  const page = await browser.newPage();
  const requests = [];
  // The player's own blob: address of its media source is no download.
  page.on('requestfinished', (request) => { if (request.url().startsWith('http')) requests.push(request); });
  await page.goto(`${program.origin}/vod/play/?id=${ids.major}&ch=hd&ep=1`, { waitUntil: 'load' });
  await page.waitForLoadState('networkidle');
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const kinds = new Map();
  let total = 0;
  for (const request of requests) {
    const sizes = await request.sizes();
    const bytes = sizes.responseHeadersSize + sizes.responseBodySize;
    const name = new URL(request.url()).pathname;
    const kind = /\.ts$/.test(name) ? 'media segments' : /\.m3u8$/.test(name) ? 'playlist'
      : /\.js$/.test(name) ? 'scripts' : /\.css$/.test(name) ? 'style sheet'
        : /\.(svg|png|jpg|ico)$/.test(name) ? 'images' : 'page';
    const entry = kinds.get(kind) ?? { requests: 0, bytes: 0 };
    entry.requests += 1;
    entry.bytes += bytes;
    kinds.set(kind, entry);
    total += bytes;
  }
  for (const [kind, { requests: count, bytes }] of kinds) console.log(`${kind}\t${count}\t${bytes}`);
  console.log(`total\t${requests.length}\t${total}`);
} finally {
  await browser.close();
  await program.stop();
  await media.close();
  fs.rmSync(work, { recursive: true, force: true });
}
