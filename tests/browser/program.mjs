// The real tarn_web program for a browser test: started in a fresh working folder (with a template folder
// linked in as templates/default, when one is given) on a free loopback port, stopped with its console
// command. Its standard error (the log lines) is kept in <working folder>/stderr.log.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

// A loopback port nobody listens on at the moment of asking.
export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Whether something accepts connections on the loopback port.
export async function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// Whether process `pid` holds the socket listening on TCP `port`: another process may have taken the port
// between the asking and the program's bind, and would then accept the connections meant for the program.
function listensOn(pid, port) {
  const inodes = fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((f) => f.length > 9 && f[3] === '0A' && parseInt(f[1].split(':')[1], 16) === port)
    .map((f) => `socket:[${f[9]}]`);
  if (inodes.length === 0) return false;
  let fds = [];
  try { fds = fs.readdirSync(`/proc/${pid}/fd`); } catch { return false; }
  return fds.some((fd) => {
    try { return inodes.includes(fs.readlinkSync(`/proc/${pid}/fd/${fd}`)); } catch { return false; }
  });
}

// `binary`: the tarn_web executable; `dir`: the working folder (made empty); `templates`: a template folder;
// `prepare(dir)`: fills the folder (databases, say) before the program starts.
export async function startProgram(binary, dir, { templates, env = {}, prepare } = {}) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  if (prepare) await prepare(dir);
  if (templates) {
    fs.mkdirSync(path.join(dir, 'templates'));
    fs.symlinkSync(path.resolve(templates), path.join(dir, 'templates', 'default'));
  }
  // A port taken by another process before the program's bind: the program says so, and starts again on another.
  for (let attempt = 1; ; ++attempt) {
    const { listening, program } = await startOn(binary, dir, env, await freePort());
    if (listening) return program;
    await program.stop();
    if (attempt === 3) throw new Error(`tarn_web could not listen:\n${program.log()}`);
  }
}

async function startOn(binary, dir, env, port) {
  // The program keeps serving when its standard input ends; under a parent-death signal it cannot outlive a
  // test process that is killed.
  const child = spawn('/usr/bin/setpriv', ['--pdeathsig', 'KILL', '--', binary, '--port', String(port)], {
    cwd: dir,
    env: { ...process.env, TARN_LOG: 'tarn', TARN_LOG_STYLE: 'never', ...env },
    stdio: ['pipe', 'pipe', fs.openSync(path.join(dir, 'stderr.log'), 'w')],
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
  let running = true;
  exited.then(() => { running = false; });
  child.stdout.resume();
  // A bound for a program that never listens, not a timing: a start opens four keyed databases, which took
  // up to 44 s beside a loaded suite (load average 38), so two minutes were within a busier machine's reach.
  const deadline = Date.now() + 5 * 60 * 1000;
  const log = () => fs.readFileSync(path.join(dir, 'stderr.log'), 'utf8');
  let listening = false;
  while (running && !(listening = (await accepts(port)) && listensOn(child.pid, port))) {
    if (log().includes('TCP Listener Error')) break;
    if (Date.now() > deadline) throw new Error('tarn_web did not start listening');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  if (!running) throw new Error(`tarn_web ended at start: ${await exited}`);
  const program = {
    origin: `http://127.0.0.1:${port}`,
    log,
    async stop() {
      if (running) child.stdin.end('tarn_web stop\n');
      return exited;
    },
  };
  return { listening, program };
}
