// The soak: the real tarn_web program, for a bounded time, on a catalogue of 100,000 records while four
// loopback resource sites (tarn_site_server processes) are crawled at the shortest pacing the admin area
// allows and wrk (4 threads, 64 connections) loads the home, detail and search pages in turns of 10 s;
// resident memory, database file sizes and the crawl are sampled every 10 s. Then SIGKILL while a crawled
// page is being written, an immediate restart, integrity_check of every database, every page answering, the
// crawl positions resuming; then the same three pages side by side with nginx serving saved copies of them.
// Everything lands in the run's folder: report.md, samples.csv, slices.csv and the program's log.
//
//   bench/soak/run [--minutes 20] [--records 100000] [--out FOLDER]     (builds first, then runs this)
//   node bench/soak/soak.mjs --build BUILD_FOLDER [same options]
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { accepts, freePort } from '../../tests/browser/program.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

function parseArgs(argv) {
  const options = { minutes: 20, records: 100000, sites: 4, slice: 10, build: path.join(root, 'build/release') };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    if (!(key in options) && key !== 'out') throw new Error(`unknown option ${argv[i]}`);
    options[key] = typeof options[key] === 'number' ? Number(argv[i + 1]) : argv[i + 1];
  }
  return options;
}

const options = parseArgs(process.argv.slice(2));
const bin = {
  web: path.join(options.build, 'tarn_web/tarn_web'),
  site: path.join(options.build, 'tarn_lib/tarn_site_server'),
  tool: path.join(options.build, 'bench/soak_tool'),
};
const stamp = new Date().toISOString().replace(/[:.]/g, '-').slice(0, 19);
const out = path.resolve(options.out ?? path.join(options.build, 'soak', stamp));
const work = path.join(out, 'work');
const dbDir = path.join(work, 'storage/data/tarn/web/db');
const wrkScript = path.join(here, 'load.lua');

// Loopback traffic never goes through a proxy of the machine.
for (const name of ['NO_PROXY', 'no_proxy']) {
  process.env[name] = [process.env[name], '127.0.0.1', 'localhost'].filter(Boolean).join(',');
}

const began = Date.now();
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const clock = () => `${((Date.now() - began) / 1000).toFixed(0).padStart(5)} s`;
const say = (...words) => console.log(`[${clock()}]`, ...words);

function run(file, args, opts = {}) {
  return new Promise((resolve, reject) => {
    execFile(file, args, { maxBuffer: 64 << 20, ...opts }, (error, stdout, stderr) => {
      if (error && !opts.allowFailure) reject(new Error(`${file} ${args.join(' ')}: ${error.message}\n${stderr}`));
      else resolve({ code: error?.code ?? 0, stdout, stderr });
    });
  });
}

// Everything this script started, ended with it whatever happens; nginx's master is asked to stop (SIGTERM),
// since a killed master leaves its workers serving.
const children = new Set();
process.on('exit', () => { for (const child of children) child.kill(child.endSignal ?? 'SIGKILL'); });
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => process.exit(1));

// One tarn_site_server: its address, and every collection request it answered ({ at, kind, page }).
class Site {
  constructor(number, items) {
    this.number = number;
    this.requests = [];
    this.child = spawn(bin.site, ['--site', String(number), '--items', String(items)], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    children.add(this.child);
    this.listeners = [];
    this.url = new Promise((resolve) => {
      readline.createInterface({ input: this.child.stdout }).on('line', (line) => {
        if (line.startsWith('http://')) resolve(line);
        const request = line.match(/^GET .*[?&]ac=(\w+)(?:.*[?&]pg=(\d+))?/);
        if (!request) return;
        const entry = { at: Date.now(), kind: request[1], page: Number(request[2] ?? 1) };
        this.requests.push(entry);
        for (const listener of this.listeners.splice(0)) listener(entry);
      });
    });
  }
  nextRequest() { return new Promise((resolve) => this.listeners.push(resolve)); }
  nextRevision() { this.child.kill('SIGUSR1'); }
  detailRequests(since = 0) { return this.requests.filter((r) => r.kind === 'detail' && r.at >= since); }
  stop() { this.child.kill('SIGTERM'); }
}

// The program in the working folder: started, stopped at its console, or killed.
class Program {
  constructor(port) {
    this.port = port;
    this.origin = `http://127.0.0.1:${port}`;
    const log = fs.openSync(path.join(out, 'tarn_web.log'), 'a');
    // Under a parent-death signal: the program keeps serving at the end of its input, so a soak that dies
    // must not leave it running.
    this.child = spawn('/usr/bin/setpriv', ['--pdeathsig', 'KILL', '--', bin.web, '--port', String(port)], {
      cwd: work, stdio: ['pipe', log, log],
    });
    children.add(this.child);
    this.exited = new Promise((resolve) => this.child.once('exit', (code, signal) => resolve(code ?? signal)));
    this.startedAt = Date.now();
  }
  async listening() {
    for (let i = 0; !(await accepts(this.port)); i++) {
      if (i > 600 || this.child.exitCode !== null) throw new Error('tarn_web did not start listening');
      await sleep(50);
    }
    return Date.now() - this.startedAt;
  }
  stop() { this.child.stdin.end('tarn_web stop\n'); return this.exited; }
  kill() { this.child.kill('SIGKILL'); return this.exited; }
}

function procStatus(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
  return { rss: field('VmRSS'), hwm: field('VmHWM'), threads: field('Threads') };
}

function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;  // utime + stime, in clock ticks of 1/100 s
}

function fileSizes() {
  const sizes = {};
  for (const name of fs.existsSync(dbDir) ? fs.readdirSync(dbDir) : []) sizes[name] = fs.statSync(path.join(dbDir, name)).size;
  return sizes;
}

async function http(program, address, { method = 'GET', form, cookie } = {}) {
  const headers = {};
  if (cookie) headers.cookie = cookie;
  let body;
  if (form) {
    body = new URLSearchParams(form).toString();
    headers['content-type'] = 'application/x-www-form-urlencoded';
    headers.origin = program.origin;
  }
  const response = await fetch(program.origin + address, { method, headers, body, redirect: 'manual' });
  return { status: response.status, headers: response.headers, text: await response.text() };
}

const admin = { username: 'soak_admin', password: 'Soak_pass_2024' };

// Signs up (the first account becomes the super admin) or in; answers the session cookie.
async function signIn(program, action) {
  const reply = await http(program, `/auth/?a=${action}`, {
    method: 'POST',
    form: { username: admin.username, password: admin.password, password2: admin.password, nickname: '压测', action },
  });
  const cookie = reply.headers.get('set-cookie')?.split(';')[0];
  if (reply.status !== 303 || !cookie) throw new Error(`${action}: ${reply.status} ${reply.text.slice(0, 300)}`);
  return cookie;
}

// "12.5ms" and the like, in milliseconds.
function millis(text) {
  const m = text.match(/([\d.]+)(us|ms|s|m)\b/);
  if (!m) return NaN;
  return Number(m[1]) * { us: 0.001, ms: 1, s: 1000, m: 60000 }[m[2]];
}

// One wrk run of `seconds` against `origin` with paths from `pathsFile`.
async function wrk(origin, pathsFile, seconds) {
  const start = Date.now();
  const { stdout } = await run('wrk', ['-t4', '-c64', `-d${seconds}s`, '--timeout', '5s', '--latency', '-s', wrkScript,
    origin, '--', pathsFile]);
  const number = (re) => Number(stdout.match(re)?.[1] ?? 0);
  const socket = stdout.match(/Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)/);
  const socketErrors = socket ? socket.slice(1).map(Number).reduce((a, b) => a + b, 0) : 0;
  const non2xx = number(/Non-2xx or 3xx responses: (\d+)/);
  return {
    start, end: Date.now(),
    rps: number(/Requests\/sec:\s+([\d.]+)/),
    requests: number(/(\d+) requests in/),
    p50: millis(stdout.match(/^\s+50%\s+(\S+)/m)?.[1] ?? ''),
    p99: millis(stdout.match(/^\s+99%\s+(\S+)/m)?.[1] ?? ''),
    errors: non2xx + socketErrors,
    detail: socket ? `non-2xx/3xx ${non2xx}, ${socket[0]}` : `non-2xx/3xx ${non2xx}`,
  };
}

const median = (values) => {
  const sorted = values.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : NaN;
};
const mb = (kb) => (kb / 1024).toFixed(1);
const fmt = (n, digits = 0) => (Number.isFinite(n) ? n.toLocaleString('en-US', { maximumFractionDigits: digits, minimumFractionDigits: digits }) : '–');

async function main() {
  fs.mkdirSync(out, { recursive: true });
  fs.mkdirSync(path.join(work, 'templates'), { recursive: true });
  fs.symlinkSync(path.join(root, 'templates/default'), path.join(work, 'templates/default'));
  const report = { options, cores: os.cpus().length, cpu: os.cpus()[0]?.model, loadBefore: os.loadavg() };
  say(`soak into ${out}: ${options.records} records, ${options.sites} sites, ${options.minutes} min, ${report.cores} cores, load ${report.loadBefore.map((l) => l.toFixed(1)).join(' ')}`);

  // The sites, and the catalogue crawled from them with no pauses; then every site moves on a revision, so
  // the soak's crawl meets changed items.
  const perSite = Math.ceil(options.records / options.sites);
  const sites = Array.from({ length: options.sites }, (_, i) => new Site(i + 1, perSite));
  const urls = await Promise.all(sites.map((s) => s.url));
  say('generating the catalogue');
  const generated = await run(bin.tool, ['generate', work, ...urls], { env: { ...process.env, TARN_LOG: 'off' } });
  const ids = generated.stdout.split('\n').filter((l) => l.startsWith('id ')).map((l) => l.slice(3));
  report.generated = generated.stdout.split('\n').find((l) => l.startsWith('generated')) ?? '';
  say(report.generated);
  for (const site of sites) site.nextRevision();

  // The program, idle right after its start on that catalogue.
  const port = await freePort();
  let program = new Program(port);
  report.startMs = await program.listening();
  await sleep(3000);
  report.idle = procStatus(program.child.pid);
  say(`listening after ${report.startMs} ms; idle RSS ${mb(report.idle.rss)} MB`);
  let cookie = await signIn(program, 'sign_up');

  // The pages wrk asks for: public majors spread over the catalogue, and keywords from their titles.
  const home = await http(program, '/');
  const titles = [...home.text.matchAll(/class="card-title"[^>]*>([^<]+)</g)].map((m) => m[1]);
  const keywords = [...new Set(titles.flatMap((t) => [t.slice(0, 2), t.slice(2, 4), t]))];
  const paths = {
    home: ['/'],
    detail: ids.map((id) => `/vod/detail/?id=${id}`),
    search: keywords.map((k) => `/vod/search/?kw=${encodeURIComponent(k)}`),
  };
  const pathsFile = {};
  for (const [page, list] of Object.entries(paths)) {
    pathsFile[page] = path.join(out, `paths-${page}.txt`);
    fs.writeFileSync(pathsFile[page], list.join('\n') + '\n');
  }
  report.afterFirstRequests = procStatus(program.child.pid);
  say(`${ids.length} detail ids, ${keywords.length} keywords; RSS after the first requests ${mb(report.afterFirstRequests.rss)} MB`);

  // Samples every 10 s, for the whole run.
  const samples = [];
  const sample = () => {
    if (program.child.exitCode !== null || program.child.signalCode !== null) return;
    try {
      samples.push({
        t: (Date.now() - began) / 1000, ...procStatus(program.child.pid), cpu: cpuSeconds(program.child.pid),
        load: os.loadavg()[0], sizes: fileSizes(), pages: sites.map((s) => s.detailRequests().length),
      });
    } catch { /* the program ended between the check and the read */ }
  };
  sample();
  const sampler = setInterval(sample, 10000);

  // wrk in turns of home, detail and search. The turn that holds the kill is kept apart, and no turn starts
  // within the 10 s after the kill.
  const slices = [];
  const soakEnd = Date.now() + options.minutes * 60000;
  let loading = true;
  let killAt = null;
  let onSliceStart = null;
  const load = (async () => {
    for (let turn = 0; loading; turn++) {
      if (killAt && Date.now() < killAt + 10000) await sleep(killAt + 10000 - Date.now());
      const page = ['home', 'detail', 'search'][turn % 3];
      const started = wrk(program.origin, pathsFile[page], options.slice);
      onSliceStart?.();
      onSliceStart = null;
      const slice = { page, ...(await started) };
      slice.holdsKill = killAt !== null && slice.start <= killAt && killAt <= slice.end;
      slice.afterKill = killAt !== null && slice.start > killAt;
      slices.push(slice);
    }
  })();

  let lastReport = Date.now();
  while (Date.now() < soakEnd) {
    await sleep(Math.min(5000, Math.max(0, soakEnd - Date.now())));
    if (Date.now() - lastReport >= 60000) {
      lastReport = Date.now();
      const s = samples.at(-1);
      const recent = slices.slice(-3).map((x) => `${x.page} ${fmt(x.rps)}/s p99 ${fmt(x.p99, 1)} ms err ${x.errors}`);
      say(`RSS ${mb(s.rss)} MB, load ${s.load.toFixed(1)}, pages crawled ${s.pages.join('/')}; ${recent.join('; ')}`);
    }
  }

  // SIGKILL right after a site answered a page, while its items are being written; a restart at once.
  await new Promise((resolve) => { onSliceStart = resolve; });
  await Promise.race(sites.map((s) => s.nextRequest()));
  await sleep(30);
  killAt = Date.now();
  const lastBeforeKill = sites.map((s) => s.detailRequests().at(-1)?.page ?? 0);
  const killed = await program.kill();
  const logTail = fs.readFileSync(path.join(out, 'tarn_web.log'), 'utf8').trimEnd().split('\n').slice(-6);
  program = new Program(port);
  report.restartMs = await program.listening() + (program.startedAt - killAt);
  say(`killed (${killed}) at the pages ${lastBeforeKill.join('/')}; listening again ${report.restartMs} ms after the kill`);
  report.kill = { lastBeforeKill, logTail };

  // Checks on the restarted program: the databases, every page, the crawl positions.
  const checked = await run(bin.tool, ['check', work], { env: { ...process.env, TARN_LOG: 'off' }, allowFailure: true });
  report.checkAfterKill = checked.stdout;
  say(`integrity after the kill:\n${checked.stdout}`);
  cookie = await signIn(program, 'sign_in');
  const detailId = ids[Math.floor(ids.length / 2)];
  const pageChecks = [
    '/', `/vod/detail/?id=${detailId}`, `/vod/play/?id=${detailId}&ch=&ep=0`, paths.search[0], '/auth/', '/my/',
    '/admin/', '/admin/site/', '/admin/user/', '/admin/log/', '/admin/vod/', '/admin/vod/site/', '/admin/vod/crawled/',
    '/admin/vod/channel/', `/admin/vod/detail/?id=${detailId}`, '/statics/css/site.css', '/no/such/page/',
  ];
  report.pages = [];
  for (const address of pageChecks) {
    const reply = await http(program, address, { cookie });
    report.pages.push({ address, status: reply.status, bytes: reply.text.length });
  }
  say(`pages: ${report.pages.map((p) => `${p.address} ${p.status}`).join(', ')}`);

  // The pending detail crawlers wake a minute after the start and go on from their saved page.
  const restartedAt = killAt;
  const resumeDeadline = Date.now() + 150000;
  while (Date.now() < resumeDeadline && sites.some((s) => s.detailRequests(restartedAt).length === 0)) await sleep(1000);
  report.resume = sites.map((s, i) => ({
    site: s.number, before: lastBeforeKill[i], after: s.detailRequests(restartedAt)[0]?.page ?? null,
    afterSeconds: s.detailRequests(restartedAt)[0] ? (s.detailRequests(restartedAt)[0].at - restartedAt) / 1000 : null,
  }));
  say(`crawl resumed: ${report.resume.map((r) => `${r.before} → ${r.after}`).join(', ')}`);
  loading = false;
  await load;

  // Side by side: the same three pages from the program and, saved, from nginx, in the same conditions.
  const nginx = await startNginx(program, { home: '/', detail: `/vod/detail/?id=${detailId}`, search: paths.search[0] });
  report.sideBySide = [];
  for (const page of ['home', 'detail', 'search']) {
    const single = path.join(out, `single-${page}.txt`);
    fs.writeFileSync(single, `${nginx.sources[page]}\n`);
    const ours = await wrk(program.origin, single, 15);
    fs.writeFileSync(path.join(out, `single-${page}-nginx.txt`), `/${page}.html\n`);
    const theirs = await wrk(nginx.origin, path.join(out, `single-${page}-nginx.txt`), 15);
    report.sideBySide.push({ page, ours, theirs });
    say(`${page}: tarn_web ${fmt(ours.rps)}/s (p99 ${fmt(ours.p99, 1)} ms), nginx ${fmt(theirs.rps)}/s (p99 ${fmt(theirs.p99, 1)} ms)`);
  }
  nginx.stop();

  clearInterval(sampler);
  report.stoppedWith = await program.stop();
  const finalCheck = await run(bin.tool, ['check', work], { env: { ...process.env, TARN_LOG: 'off' }, allowFailure: true });
  report.finalCheck = finalCheck.stdout;
  for (const site of sites) site.stop();
  report.loadAfter = os.loadavg();
  report.finalSizes = fileSizes();

  writeResults(report, samples, slices);
}

async function startNginx(program, sources) {
  const dir = path.join(out, 'nginx');
  const www = path.join(dir, 'www');
  fs.mkdirSync(www, { recursive: true });
  for (const [page, address] of Object.entries(sources)) {
    const reply = await http(program, address);
    if (reply.status !== 200) throw new Error(`saving ${address}: ${reply.status}`);
    fs.writeFileSync(path.join(www, `${page}.html`), reply.text);
  }
  const port = await freePort();
  const user = process.getuid?.() === 0 ? 'user root root;\n' : '';
  fs.writeFileSync(path.join(dir, 'nginx.conf'), `${user}worker_processes auto;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  default_type text/html;
  sendfile on;
  keepalive_requests 1000000;
  client_body_temp_path ${dir}/tmp;
  server { listen 127.0.0.1:${port}; root ${www}; }
}
`);
  const child = spawn(process.env.NGINX ?? 'nginx', ['-p', dir, '-c', path.join(dir, 'nginx.conf'), '-g', 'daemon off;'], { stdio: 'inherit' });
  child.endSignal = 'SIGTERM';
  children.add(child);
  for (let i = 0; !(await accepts(port)); i++) {
    if (i > 100) throw new Error('nginx did not start');
    await sleep(50);
  }
  return { origin: `http://127.0.0.1:${port}`, sources, stop: () => child.kill('SIGQUIT') };
}

function writeResults(report, samples, slices) {
  fs.writeFileSync(path.join(out, 'report.json'), JSON.stringify({ report, samples, slices }, null, 1));
  fs.writeFileSync(path.join(out, 'samples.csv'), ['t_s,rss_kb,hwm_kb,threads,cpu_s,load1,detail_pages_per_site,db_bytes']
    .concat(samples.map((s) => [s.t.toFixed(0), s.rss, s.hwm, s.threads, s.cpu.toFixed(1), s.load.toFixed(2),
      s.pages.join('/'), Object.entries(s.sizes).map(([k, v]) => `${k}=${v}`).join(' ')].join(','))).join('\n') + '\n');
  fs.writeFileSync(path.join(out, 'slices.csv'), ['page,start_s,rps,p50_ms,p99_ms,errors,kill']
    .concat(slices.map((s) => [s.page, ((s.start - began) / 1000).toFixed(0), s.rps, s.p50, s.p99, s.errors,
      s.holdsKill ? 'holds' : s.afterKill ? 'after' : ''].join(','))).join('\n') + '\n');

  const soak = slices.filter((s) => !s.holdsKill && !s.afterKill);
  const lines = [`# Soak ${stamp}`, '',
    `${report.cores} cores (${report.cpu}), load average before ${report.loadBefore.map((l) => l.toFixed(1)).join(' ')}, after ${report.loadAfter.map((l) => l.toFixed(1)).join(' ')}.`,
    `${report.generated}. Soak ${options.minutes} min, ${options.sites} sites at a page a second, wrk 4 threads / 64 connections in turns of ${options.slice} s.`, '',
    '| page | turns | req/s median (min–max) | p99 median (max) | errors |', '|---|---|---|---|---|'];
  for (const page of ['home', 'detail', 'search']) {
    const own = soak.filter((s) => s.page === page);
    lines.push(`| ${page} | ${own.length} | ${fmt(median(own.map((s) => s.rps)))} (${fmt(Math.min(...own.map((s) => s.rps)))}–${fmt(Math.max(...own.map((s) => s.rps)))}) | ${fmt(median(own.map((s) => s.p99)), 1)} ms (${fmt(Math.max(...own.map((s) => s.p99)), 1)} ms) | ${own.reduce((a, s) => a + s.errors, 0)} |`);
  }
  const during = samples.filter((s) => s.t * 1000 + began < (slices.find((x) => x.holdsKill)?.start ?? Infinity));
  const lastT = during.at(-1)?.t ?? 0;
  const tenBefore = during.find((s) => s.t >= lastT - 600) ?? during[0];
  const lastTen = during.filter((s) => s.t >= tenBefore.t);
  const growth = tenBefore ? (Math.max(...lastTen.map((s) => s.rss)) - tenBefore.rss) / tenBefore.rss : NaN;
  const outside = slices.filter((s) => !s.holdsKill).reduce((a, s) => a + s.errors, 0);
  const held = slices.filter((s) => s.holdsKill);
  lines.push('', `- Resident memory: ${mb(report.idle.rss)} MB idle 3 s after the start, ${mb(report.afterFirstRequests.rss)} MB after the first requests, at most ${mb(Math.max(...during.map((s) => s.rss)))} MB under load; ${mb(tenBefore?.rss ?? 0)} MB ten minutes before the end of the load, at most ${mb(Math.max(...lastTen.map((s) => s.rss)))} MB after it (growth ${(growth * 100).toFixed(1)} %).`,
    `- Failed requests outside the 10 s after the kill: ${outside}; within them: ${held.reduce((a, s) => a + s.errors, 0)} (${held.map((s) => s.detail).join('; ')}).`,
    `- Kill: the sites' last pages before it ${report.kill.lastBeforeKill.join(', ')}; listening again ${report.restartMs} ms after it. Last log lines before it:`, '',
    ...report.kill.logTail.map((l) => `      ${l}`), '',
    `- Integrity and crawl positions after the restart:`, '', ...report.checkAfterKill.trimEnd().split('\n').map((l) => `      ${l}`), '',
    `- Crawl resumed (page before the kill → first page after the restart, seconds after the kill): ${report.resume.map((r) => `${r.before} → ${r.after} (${r.afterSeconds ?? '–'} s)`).join(', ')}.`,
    `- Pages after the restart: ${report.pages.map((p) => `${p.address} ${p.status}`).join(', ')}.`,
    `- Stopped with ${report.stoppedWith}; final check:`, '', ...report.finalCheck.trimEnd().split('\n').map((l) => `      ${l}`), '',
    `- Database files at the end: ${Object.entries(report.finalSizes).map(([k, v]) => `${k} ${mb(v / 1024)} MB`).join(', ')}.`, '',
    '| page (one address, 15 s each, crawl running) | tarn_web req/s | p99 | nginx req/s | p99 | ratio |', '|---|---|---|---|---|---|');
  for (const { page, ours, theirs } of report.sideBySide) {
    lines.push(`| ${page} | ${fmt(ours.rps)} | ${fmt(ours.p99, 1)} ms | ${fmt(theirs.rps)} | ${fmt(theirs.p99, 1)} ms | ${(ours.rps / theirs.rps * 100).toFixed(1)} % |`);
  }
  fs.writeFileSync(path.join(out, 'report.md'), lines.join('\n') + '\n');
  console.log('\n' + lines.join('\n'));
}

const deadline = setTimeout(() => {
  console.error('soak: over its time bound, giving up');
  process.exit(1);
}, (options.minutes + 45) * 60000);
main().then(() => clearTimeout(deadline), (error) => {
  console.error(error);
  process.exit(1);
});
