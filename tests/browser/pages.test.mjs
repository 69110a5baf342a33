// The public pages of the real program in headless chromium: a catalogue filled by the real crawler from
// loopback sites (make_pages_catalogue), whose play addresses and posters point to this test's own server
// (the HLS fixture and drawn posters), served by tarn_web started in that folder. Every page is seen on a
// laptop and a phone screen and checked with axe-core; a screenshot of each is kept. The player is tried as
// visitors meet it, with chromium's own autoplay rules: arriving by a click, opening an address straight,
// and in a browser that refuses starts with sound or every start.
//
//   node pages.test.mjs <make_pages_catalogue> <tarn_web> <template folder>
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import {
  accessibilityProblems, launchBrowser, makeHlsFixture, navigate, screenshot, sendFileFrom, startServer, watchPage,
  workDir,
} from './harness.mjs';
import { startProgram } from './program.mjs';

const [makeCatalogue, tarnWeb, templates] = process.argv.slice(2);
let media;
let program;
let origin;
let browser;
let ids;  // name → record id

function posterSvg(n) {
  const hue = (n * 47) % 360;
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 300">
<rect width="200" height="300" fill="hsl(${hue},50%,45%)"/>
<text x="14" y="32" font-family="sans-serif" font-size="22" fill="#fff">No.${n}</text></svg>`;
}

before(async () => {
  const work = workDir('work');
  makeHlsFixture(path.join(work, 'media', 'hls'));
  media = await startServer((req, res) => {
    const poster = req.url.match(/^\/media\/poster\/(\d+)\.svg$/);
    if (poster) {
      res.writeHead(200, { 'content-type': 'image/svg+xml', 'access-control-allow-origin': '*' });
      res.end(posterSvg(Number(poster[1])));
      return;
    }
    // hls.js fetches the playlist and segments from the page's origin: another origin here.
    res.setHeader('access-control-allow-origin', '*');
    if (req.url.startsWith('/media/') && sendFileFrom(res, path.join(work, 'media'), req.url.slice('/media/'.length))) {
      return;
    }
    res.writeHead(404);
    res.end();
  });
  program = await startProgram(tarnWeb, path.join(work, 'site'), {
    templates,
    prepare(dir) {
      const printed = execFileSync(makeCatalogue, [dir, `${media.origin}/media/`], { encoding: 'utf8' });
      ids = Object.fromEntries(printed.trim().split('\n').map((line) => line.split('\t')));
    },
  });
  origin = program.origin;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  await media?.close();
});

const laptop = { width: 1366, height: 768 };
const phone = { width: 390, height: 844 };

// Opens a page; `segments` are the HLS fixture's media segments it asks for, as they are asked for.
async function open(address, { viewport = laptop, status = 200 } = {}) {
  const page = await browser.newPage();
  await page.setViewportSize(viewport);
  const problems = watchPage(page);
  const segments = watchSegments(page);
  const response = await page.goto(origin + address, { waitUntil: 'load' });
  assert.equal(response.status(), status, address);
  return { page, problems, segments };
}

function watchSegments(page) {
  const segments = [];
  page.on('request', (request) => {
    if (/\.ts$/.test(new URL(request.url()).pathname)) segments.push(request.url());
  });
  return segments;
}

function player(page) {
  return page.evaluate(() => {
    const v = document.getElementById('player');
    return { paused: v.paused, muted: v.muted, time: v.currentTime, error: v.error && v.error.code };
  });
}

// Waits until the episode has played for a while on its own: time goes on without anything but the page's
// own script starting it.
async function playsOn(page) {
  await page.waitForFunction(() => document.getElementById('player').currentTime > 0.5, null, { timeout: 30000 });
}

async function imagesLoaded(page, count) {
  await page.waitForFunction((n) => [...document.images].slice(0, n).every((i) => i.complete), count);
  const broken = await page.$$eval('img',
    (imgs) => imgs.filter((i) => i.complete && i.naturalWidth === 0).map((i) => i.src));
  assert.deepEqual(broken, []);
}

test('home page lists the newest hundred records with their posters', async () => {
  const { page, problems } = await open('/');
  assert.equal(await page.locator('.card').count(), 100);
  assert.equal(await page.locator('.card-title').first().textContent(), '影片119');  // 影片120 is of kind 伦理片
  assert.equal(await page.locator('.card-title', { hasText: '影片100' }).count(), 0);  // of kind 伦理片
  // The count says what it counts: the newest titles listed, not the catalogue.
  assert.equal(await page.locator('.section-head .muted').textContent(), '最新 100 部');
  // The memo has a ground of its own over any poster.
  const ground = await page.locator('.card .badge').first().evaluate((b) => getComputedStyle(b).backgroundColor);
  const alpha = Number(ground.match(/rgba?\(([^)]*)\)/)[1].split(',')[3] ?? 1);
  assert.ok(alpha >= 0.7, ground);
  // A visitor's footer offers signing in and up, not the account.
  assert.deepEqual(await page.locator('footer a').allTextContents(), ['登录', '注册']);
  await imagesLoaded(page, 8);
  await screenshot(page, 'home');
  assert.deepEqual(problems, []);
  await page.close();
});

test('detail page of a major shows its minor\'s channel too', async () => {
  const { page, problems } = await open(`/vod/detail/?id=${ids.major}`);
  assert.equal(await page.locator('h1').first().textContent(), '影片001');
  const channels = await page.locator('.source h3').evaluateAll((hs) => hs.map((h) => h.firstChild.textContent.trim()));
  assert.deepEqual(channels, ['高清', '备用', '云播']);
  assert.match(await page.locator('.summary p').innerHTML(), /第1部影片的简介。<br>它说："好看" &amp; 'x' &lt; 五/);
  await imagesLoaded(page, 1);
  await screenshot(page, 'detail', { fullPage: true });
  assert.deepEqual(problems, []);
  await page.close();
});

test('a minor\'s play address without channel and episode ends on its major\'s first episode, which plays', async () => {
  const { page, problems } = await open(`/vod/play/?id=${ids.minor}&ch=&ep=0`);
  assert.equal(page.url(), `${origin}/vod/play/?id=${ids.minor_major}&ch=hd&ep=1`);
  await page.waitForFunction(() => document.getElementById('player')?.dataset.player !== undefined);
  assert.equal(await page.evaluate(() => document.getElementById('player').dataset.player), 'hls.js');
  await page.evaluate(() => {
    const video = document.getElementById('player');
    video.muted = true;
    return video.play();
  });
  await page.waitForFunction(() => document.getElementById('player').currentTime > 1.5, null, { timeout: 30000 });
  const state = await page.evaluate(() => {
    const v = document.getElementById('player');
    return { width: v.videoWidth, error: v.error && v.error.code };
  });
  assert.deepEqual(state, { width: 640, error: null });
  await page.evaluate(() => document.getElementById('player').pause());
  assert.equal(await page.locator('.episodes a.playing').textContent(), '第1集');
  assert.equal(await page.title(), '影片003 第1集 - Tarn');
  await screenshot(page, 'play', { fullPage: true });
  assert.deepEqual(problems, []);
  await page.close();
});

test('a crawled javascript: play address is not clickable', async () => {
  const { page, problems } = await open(`/vod/play/?id=${ids.script_address}&ch=&ep=1`);
  // The first channel, hd, is not among this record's: it falls back to its own.
  assert.equal(page.url(), `${origin}/vod/play/?id=${ids.script_address}&ch=bhd&ep=1`);
  assert.equal(await page.locator('video').count(), 0);
  assert.equal(await page.locator('.player-empty code').textContent(), 'javascript:alert(document.domain)');
  const scripted = await page.$$eval('[href^="javascript:" i], [src^="javascript:" i]', (els) => els.map((e) => e.outerHTML));
  assert.deepEqual(scripted, []);
  await screenshot(page, 'play-script-address');
  assert.deepEqual(problems, []);
  await page.close();
});

test('search pages through the matches', async () => {
  const { page, problems } = await open(`/vod/search/?kw=${encodeURIComponent('影片')}`);
  assert.equal(await page.locator('.card').count(), 20);
  await imagesLoaded(page, 4);
  await screenshot(page, 'search');
  await page.locator('a', { hasText: '下一页' }).click();
  await page.waitForURL(/&o=20$/);
  // A page is the next 20 titles in title order, shown newest first.
  assert.equal(await page.locator('.card-title').first().textContent(), '影片040');
  await page.locator('a', { hasText: '上一页' }).click();
  await page.waitForURL(/&o=0$/);
  await page.fill('input[name=kw]', '乙片');
  await page.locator('.search button').click();
  await page.waitForURL(/\/vod\/search\/\?kw=/);
  assert.equal(await page.locator('.card').count(), 3);
  await screenshot(page, 'search-other');
  assert.deepEqual(problems, []);
  await page.close();
});

test('every public page fits a laptop and a phone screen with no serious or critical axe-core finding', async () => {
  const pages = [
    ['home', '/'],
    ['detail', `/vod/detail/?id=${ids.major}`],
    ['play', `/vod/play/?id=${ids.major}&ch=hd&ep=1`],
    ['search-hit', `/vod/search/?kw=${encodeURIComponent('影片')}`],
    ['search-miss', `/vod/search/?kw=${encodeURIComponent('无此片')}`],
    ['search-empty', '/vod/search/?kw='],
    ['not-found', '/no/such/page/?a=1', 404],
  ];
  for (const [size, viewport] of [['laptop', laptop], ['phone', phone]]) {
    for (const [name, address, status] of pages) {
      const label = `${name}-${size}`;
      const { page, problems } = await open(address, { viewport, status });
      await imagesLoaded(page, 4);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `${label}: ${overflow}px wider than the screen`);
      assert.deepEqual(await accessibilityProblems(page, label), [], label);
      await screenshot(page, label);
      await screenshot(page, `${label}-full`, { fullPage: true });
      // The browser reports the not-found page's own status on the console; nothing else may show up there.
      assert.deepEqual(problems.filter((p) => !p.includes('status of 404')), [], label);
      await page.close();
    }
  }
});

test('the player and its controls fit the first screen, with the episode lists beside it on wide screens', async () => {
  for (const viewport of [laptop, { width: 1280, height: 720 }, phone]) {
    const { page } = await open(`/vod/play/?id=${ids.major}&ch=hd&ep=1`, { viewport });
    const box = (selector) => page.locator(selector).evaluate((e) => e.getBoundingClientRect().toJSON());
    const shown = await box('.player');
    const side = await box('.play-side');
    const label = `${viewport.width}×${viewport.height}`;
    assert.ok(shown.bottom <= viewport.height, `${label}: the player ends at ${shown.bottom}px`);
    assert.ok(shown.width >= 300, `${label}: the player is ${shown.width}px wide`);
    if (viewport.width >= 1024) {
      assert.ok(side.left >= shown.right && side.top < shown.bottom, `${label}: the lists are not beside the player`);
    } else {
      assert.ok(side.top >= shown.bottom, `${label}: the lists are not below the player`);
    }
    await screenshot(page, `play-fit-${label}`);
    await page.close();
  }
});

test('an address opened straight loads nothing but the playlist until the visitor starts playback', async () => {
  const { page, problems, segments } = await open(`/vod/play/?id=${ids.major}&ch=hd&ep=1`);
  // The play button shows once the playlist is read, when a player that loads ahead would fetch segments.
  await page.waitForSelector('#player-start:not([hidden])');
  await page.waitForLoadState('networkidle');
  assert.deepEqual(segments, []);
  assert.equal((await player(page)).paused, true);
  await screenshot(page, 'play-before-start');
  await page.click('#player-start');
  await playsOn(page);
  assert.ok(segments.length > 0);
  assert.ok(await page.locator('#player-start').isHidden());
  assert.deepEqual(problems, []);
  await page.close();
});

test('the play button hands the focus to the player, where Space pauses instead of scrolling the page', async () => {
  for (const [size, viewport] of [['laptop', laptop], ['phone', phone]]) {
    const { page, problems } = await open(`/vod/play/?id=${ids.major}&ch=hd&ep=1`, { viewport });
    await page.waitForSelector('#player-start:not([hidden])');
    await page.click('#player-start');
    await playsOn(page);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'player', `${size}: the focus`);
    const scrolled = await page.evaluate(() => window.scrollY);
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.getElementById('player').paused);
    assert.equal(await page.evaluate(() => window.scrollY), scrolled, `${size}: Space scrolled the page`);
    await screenshot(page, `play-focus-${size}`);
    assert.deepEqual(problems, [], size);
    await page.close();
  }
});

test('a stream that fails to load says so in a live region, which waits in the page, empty and taking no room', async () => {
  for (const [size, viewport] of [['laptop', laptop], ['phone', phone]]) {
    const page = await browser.newPage();
    await page.setViewportSize(viewport);
    let refused;
    const refusing = new Promise((resolve) => { refused = resolve; });
    // The playlist is held back until the note has been looked at, then refused.
    await page.route(/\/media\/hls\/index\.m3u8/, async (route) => {
      await refusing;
      await route.abort();
    });
    await page.goto(`${origin}/vod/play/?id=${ids.major}&ch=hd&ep=1`);
    const note = page.locator('#player-note');
    const waiting = await note.evaluate((n) => ({
      live: n.getAttribute('aria-live'), display: getComputedStyle(n).display,
      height: n.getBoundingClientRect().height, text: n.textContent,
    }));
    assert.deepEqual(waiting, { live: 'polite', display: 'block', height: 0, text: '' }, size);
    refused();
    await page.waitForSelector('#player-note:not(:empty)');
    assert.match(await note.textContent(), /^视频加载失败，请换一个线路试试。 在新窗口中打开$/);
    assert.ok(await note.isVisible());
    assert.ok(await page.locator('#player-start').isHidden());
    await screenshot(page, `play-failed-${size}`);
    await page.close();
  }
});

test('an episode clicked on the detail page plays at once with sound, and the next one plays on at its end', async () => {
  const { page, problems } = await open(`/vod/detail/?id=${ids.major}`);
  await navigate(page, '.source >> nth=0 >> .episodes a:text-is("第2集")');
  await playsOn(page);
  let state = await player(page);
  assert.deepEqual([state.paused, state.muted, state.error], [false, false, null]);
  // The address that says it came by a click is not kept for a reload or a copy.
  assert.equal(page.url(), `${origin}/vod/play/?id=${ids.major}&ch=hd&ep=2`);
  await screenshot(page, 'play-by-click');

  await page.evaluate(() => {
    const video = document.getElementById('player');
    video.currentTime = video.duration - 0.5;
  });
  await page.waitForURL(`${origin}/vod/play/?id=${ids.major}&ch=hd&ep=3`);
  await page.waitForLoadState('load');
  await playsOn(page);
  state = await player(page);
  assert.deepEqual([state.paused, state.muted, state.error], [false, false, null]);
  assert.equal(await page.locator('.episodes a.playing').textContent(), '第3集');
  await screenshot(page, 'play-next-episode');
  assert.deepEqual(problems, []);
  await page.close();
});

// A browser stricter than chromium's default, whose rules on autoplay differ between makes and settings:
// emulated by a play() that refuses any start the visitor's own gesture did not ask for, or only those with
// sound. The gesture counted is a click on this page, in the task that calls play(): chromium's own transient
// activation sometimes still holds the click on the detail page's episode link once the play page runs its
// script (seen on a busy machine), and a start let through by it played the episode before any click here.
function refuseStarts(page, { mutedAllowed }) {
  return page.addInitScript((allowMuted) => {
    let clicked = false;
    window.addEventListener('click', (event) => {
      if (!event.isTrusted) return;
      clicked = true;
      setTimeout(() => { clicked = false; });
    }, true);
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () {
      if (clicked || (allowMuted && this.muted)) return play.call(this);
      return Promise.reject(new DOMException('no start without a gesture', 'NotAllowedError'));
    };
  }, mutedAllowed);
}

test('where the browser refuses a start with sound playback starts muted; where it refuses every start, the play button shows', async () => {
  for (const mutedAllowed of [true, false]) {
    const page = await browser.newPage();
    await page.setViewportSize(laptop);
    await refuseStarts(page, { mutedAllowed });
    const problems = watchPage(page);
    const segments = watchSegments(page);
    await page.goto(`${origin}/vod/detail/?id=${ids.major}`);
    await navigate(page, '.source >> nth=0 >> .episodes a:text-is("第1集")');
    if (mutedAllowed) {
      await playsOn(page);
      assert.equal((await player(page)).muted, true);
      await page.waitForSelector('#player-unmute:not([hidden])');
      await screenshot(page, 'play-muted-start');
      await page.click('#player-unmute');
      const state = await player(page);
      assert.deepEqual([state.paused, state.muted], [false, false]);
      assert.ok(await page.locator('#player-unmute').isHidden());
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'player');
    } else {
      await page.waitForSelector('#player-start:not([hidden])');
      await page.waitForLoadState('networkidle');
      assert.deepEqual(segments, []);
      assert.equal((await player(page)).paused, true);
      await screenshot(page, 'play-refused-start');
      await page.click('#player-start');
      await playsOn(page);
    }
    assert.deepEqual(problems, [], `muted starts allowed: ${mutedAllowed}`);
    await page.close();
  }
});

test('where the browser plays HLS itself the player is its own video element, which also waits for the start', async () => {
  const page = await browser.newPage();
  // hls.js finds no place to register: the page is left to the browser's own HLS playback.
  await page.addInitScript(() => Object.defineProperty(window, 'Hls', { get: () => undefined, set: () => {} }));
  const problems = watchPage(page);
  const segments = watchSegments(page);
  await page.goto(`${origin}/vod/detail/?id=${ids.major}`);
  await navigate(page, '.source >> nth=0 >> .episodes a:text-is("第2集")');
  await playsOn(page);
  const shown = await page.evaluate(() => {
    const v = document.getElementById('player');
    return { player: v.dataset.player, src: v.src, muted: v.muted };
  });
  assert.deepEqual(shown, { player: 'native', src: `${media.origin}/media/hls/index.m3u8?a=1&e=2`, muted: false });
  assert.ok(segments.length > 0);
  assert.deepEqual(problems, []);
  await page.close();

  const straight = await browser.newPage();
  await straight.addInitScript(() => Object.defineProperty(window, 'Hls', { get: () => undefined, set: () => {} }));
  const straightProblems = watchPage(straight);
  const straightSegments = watchSegments(straight);
  await straight.goto(`${origin}/vod/play/?id=${ids.major}&ch=hd&ep=1`);
  await straight.waitForSelector('#player-start:not([hidden])');
  await straight.waitForLoadState('networkidle');
  assert.deepEqual(straightSegments, []);
  await straight.click('#player-start');
  await playsOn(straight);
  assert.deepEqual(straightProblems, []);
  await straight.close();
});

test('a keyword too long to search leaves the message on the first screen, under a heading cut short', async () => {
  const keyword = '长'.repeat(400);  // 1,200 bytes, past what the program searches
  for (const [size, viewport] of [['laptop', laptop], ['phone', phone]]) {
    const { page, problems } = await open(`/vod/search/?kw=${encodeURIComponent(keyword)}`, { viewport });
    assert.equal(await page.locator('main h1').textContent(), `搜索：${'长'.repeat(20)}…`, size);
    const notice = page.locator('main .notice');
    assert.equal(await notice.textContent(), '关键词过长', size);
    const box = await notice.evaluate((n) => n.getBoundingClientRect().toJSON());
    assert.ok(box.bottom <= viewport.height, `${size}: the message ends at ${box.bottom}px`);
    assert.equal(await page.inputValue('input[name=kw]'), keyword, size);
    await screenshot(page, `search-too-long-${size}`);
    assert.deepEqual(problems, [], size);
    await page.close();
  }
});

test('search asks for a keyword, offers a way on after a miss, and its box holds what the program accepts', async () => {
  const { page, problems } = await open('/vod/search/?kw=');
  assert.match(await page.locator('main .empty').textContent(), /请输入片名或别名/);
  assert.equal(await page.locator('.card').count(), 0);
  await page.goto(`${origin}/vod/search/?kw=${encodeURIComponent('无此片')}`);
  assert.match(await page.locator('main .empty').textContent(), /没有找到与“无此片”相关的视频/);
  await navigate(page, 'main .empty a');
  assert.equal(page.url(), `${origin}/`);
  // 400 characters of three UTF-8 bytes each typed: the box keeps 333, 999 bytes, which the program searches.
  await page.focus('input[name=kw]');
  await page.keyboard.insertText('片'.repeat(400));
  assert.equal((await page.inputValue('input[name=kw]')).length, 333);
  await navigate(page, '.search button');
  assert.equal(new URL(page.url()).searchParams.get('kw'), '片'.repeat(333));
  assert.match(await page.locator('main .empty').textContent(), /没有找到/);
  assert.deepEqual(problems, []);
  await page.close();
});
