// The default theme in a real browser: its pages rendered with the fixture data (render_theme_pages), served
// with the theme's static files and an HLS fixture by the test's own loopback server, opened in headless
// chromium on a desktop and a phone screen and checked with axe-core. A screenshot of every page is kept.
//
//   node theme.test.mjs <render_theme_pages> <template folder>
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  accessibilityProblems, launchBrowser, makeHlsFixture, screenshot, sendFileFrom, startServer, watchPage, workDir,
} from './harness.mjs';

const [renderer, themeDir] = process.argv.slice(2);
let server;
let browser;
let pages;  // page name → { address, file }

// A poster of its own for each record, drawn here so that nothing leaves the machine.
function posterSvg(n) {
  const hue = (n * 47) % 360;
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 300">
<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="hsl(${hue},55%,55%)"/><stop offset="1" stop-color="hsl(${(hue + 40) % 360},60%,22%)"/>
</linearGradient></defs><rect width="200" height="300" fill="url(#g)"/>
<circle cx="150" cy="70" r="38" fill="rgba(255,255,255,0.18)"/><path d="M0 230 L70 170 L120 210 L200 150 L200 300 L0 300Z" fill="rgba(0,0,0,0.25)"/>
<text x="14" y="32" font-family="sans-serif" font-size="22" fill="rgba(255,255,255,0.85)">No.${n}</text></svg>`;
}

before(async () => {
  const work = workDir('work');
  const media = path.join(work, 'media');
  makeHlsFixture(path.join(media, 'hls'));
  let byAddress = new Map();
  let notFound;
  server = await startServer((req, res) => {
    const url = req.url;
    if (url.startsWith('/statics/') && sendFileFrom(res, path.join(themeDir, 'statics'), url.slice('/statics/'.length))) return;
    const poster = url.match(/^\/media\/poster\/(\d+)\.svg$/);
    if (poster) {
      res.writeHead(200, { 'content-type': 'image/svg+xml' });
      res.end(posterSvg(Number(poster[1])));
      return;
    }
    if (url.startsWith('/media/') && sendFileFrom(res, media, url.slice('/media/'.length))) return;
    const page = byAddress.get(url);
    res.writeHead(page && page !== notFound ? 200 : 404, { 'content-type': 'text/html; charset=utf-8' });
    res.end(fs.readFileSync(page ?? notFound));
  });
  execFileSync(renderer, [themeDir, `${server.origin}/media/`, path.join(work, 'pages')], { stdio: 'inherit' });
  pages = new Map();
  for (const line of fs.readFileSync(path.join(work, 'pages', 'pages.tsv'), 'utf8').split('\n').filter(Boolean)) {
    const [address, file, name] = line.split('\t');
    pages.set(name, { address, file });
    byAddress.set(address, file);
  }
  notFound = pages.get('not-found').file;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// Opens a page by its name and returns the page with the list of problems it reports.
async function open(name, { viewport } = {}) {
  const page = await browser.newPage();
  if (viewport) await page.setViewportSize(viewport);
  const problems = watchPage(page);
  const response = await page.goto(server.origin + pages.get(name).address, { waitUntil: 'load' });
  assert.equal(response.status(), name === 'not-found' ? 404 : 200, name);
  return { page, problems };
}

async function assertAccessible(page, label) {
  assert.deepEqual(await accessibilityProblems(page, label), [], label);
}

const phone = { width: 390, height: 844 };

// Every image shown has loaded, and the page is no wider than the screen.
async function assertLaidOut(page, label) {
  const broken = await page.$$eval('img', (imgs) => imgs.filter((i) => i.complete && i.naturalWidth === 0).map((i) => i.src));
  assert.deepEqual(broken, [], `${label}: broken images`);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `${label}: ${overflow}px wider than the screen`);
}

async function noScriptAddresses(page) {
  return page.$$eval('[href^="javascript:" i], [src^="javascript:" i]', (els) => els.map((e) => e.outerHTML));
}

test('home page shows the latest records as poster cards', async () => {
  const { page, problems } = await open('home');
  assert.equal(await page.locator('.card').count(), 110);
  await page.locator('.card').nth(11).scrollIntoViewIfNeeded();
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.waitForFunction(() => [...document.images].slice(0, 12).every((i) => i.complete));
  await assertLaidOut(page, 'home');
  // Markup in a title is text, and a "javascript:" poster is no image.
  const hostile = page.locator('.card-title').nth(3);
  assert.equal(await hostile.textContent(), '<b>粗体</b>&"引号" <script>alert(1)</script>');
  assert.equal(await hostile.locator('b').count(), 0);
  assert.deepEqual(await noScriptAddresses(page), []);
  assert.equal(await page.locator('.card').nth(5).locator('img').count(), 0);
  assert.ok(await page.locator('.account a[href^="/auth/?next=/"]', { hasText: '登录' }).isVisible());
  // A crawled list of kinds reads as one.
  assert.equal(await page.locator('.card-meta').nth(7).textContent(), '纪录片 · 自然 · 历史');
  await assertAccessible(page, 'home');
  await screenshot(page, 'home');
  await screenshot(page, 'home-full', { fullPage: true });
  assert.deepEqual(problems, []);
  await page.close();
});

test('home page on a phone', async () => {
  const { page, problems } = await open('home', { viewport: phone });
  await page.waitForFunction(() => [...document.images].slice(0, 6).every((i) => i.complete));
  await assertLaidOut(page, 'home on a phone');
  await assertAccessible(page, 'home-phone');
  await screenshot(page, 'home-phone');
  assert.deepEqual(problems, []);
  await page.close();
});

test('account links follow the visitor', async () => {
  for (const [name, present, absent, footer] of [
    ['home', ['登录', '注册'], ['管理', '账号', '登出'], ['登录', '注册']],
    ['home-admin', ['管理', '账号', '登出'], ['登录'], ['账号管理', '退出登录']],
    ['home-banned', ['登录', '注册'], ['管理'], ['登录', '注册']],
  ]) {
    const { page } = await open(name);
    const links = await page.locator('.account a').allTextContents();
    for (const text of present) assert.ok(links.some((l) => l.trim() === text), `${name}: ${text} in ${links}`);
    for (const text of absent) assert.ok(!links.some((l) => l.trim() === text), `${name}: no ${text} in ${links}`);
    assert.deepEqual(await page.locator('footer a').allTextContents(), footer, name);
    await screenshot(page, name);
    await page.close();
  }
  const { page } = await open('home-empty');
  assert.match(await page.locator('.empty').textContent(), /还没有可以观看的视频/);
  await screenshot(page, 'home-empty');
  await page.close();
});

test('detail page shows the record with its sources and episode lists', async () => {
  for (const [label, viewport] of [['detail', undefined], ['detail-phone', phone]]) {
    const { page, problems } = await open('detail', { viewport });
    assert.equal(await page.locator('h1').first().textContent(), '山海情');
    // A channel titled with its own code is named by its place, with the code as its tooltip.
    assert.deepEqual(await page.locator('.source h3').evaluateAll((hs) => hs.map((h) => h.firstChild.textContent.trim())),
      ['高清线路', '标清线路', '网页播放', '备用线路', '线路 5']);
    assert.equal(await page.locator('.source h3').nth(4).getAttribute('title'), 'ffm3u8');
    assert.equal(await page.locator('.source').first().locator('.episodes a').count(), 12);
    const play = await page.locator('a', { hasText: '立即播放' }).getAttribute('href');
    assert.match(play, /^\/vod\/play\/\?id=0190a0b0-0001-8000-8000-000000000001&ch=hd&ep=1&autoplay=1$/);
    assert.match(await page.locator('.summary p').innerHTML(), /<br>&lt;i&gt;不是标签&lt;\/i&gt; &amp; 更多/);
    await page.waitForFunction(() => [...document.images].every((i) => i.complete));
    await assertLaidOut(page, label);
    await assertAccessible(page, label);
    await screenshot(page, label, { fullPage: true });
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test('play page plays the HLS episode through hls.js', async () => {
  const { page, problems } = await open('play');
  await page.waitForFunction(() => document.getElementById('player')?.dataset.player !== undefined);
  assert.equal(await page.evaluate(() => document.getElementById('player').dataset.player), 'hls.js');
  assert.ok(await page.evaluate(() => typeof window.Hls === 'function' && window.Hls.isSupported()));
  // hls.js feeds the element through Media Source Extensions; native playback would have the m3u8 as src.
  await page.waitForFunction(() => document.getElementById('player').src.startsWith('blob:'));
  await page.evaluate(() => {
    const video = document.getElementById('player');
    video.muted = true;
    return video.play();
  });
  await page.waitForFunction(() => document.getElementById('player').currentTime > 1.5, null, { timeout: 30000 });
  const state = await page.evaluate(() => {
    const v = document.getElementById('player');
    return { time: v.currentTime, width: v.videoWidth, error: v.error && v.error.code };
  });
  assert.equal(state.width, 640);
  assert.equal(state.error, null);
  await page.evaluate(() => document.getElementById('player').pause());
  assert.equal(await page.locator('.episodes a.playing').textContent(), '第02集');
  assert.match(await page.locator('a', { hasText: '下一集' }).getAttribute('href'), /&ch=hd&ep=3&autoplay=1$/);
  assert.match(await page.locator('a', { hasText: '上一集' }).getAttribute('href'), /&ch=hd&ep=1&autoplay=1$/);
  await assertAccessible(page, 'play');
  await screenshot(page, 'play', { fullPage: true });
  assert.deepEqual(problems, []);
  await page.close();
});

test('play page of a player-page address links to it', async () => {
  const { page, problems } = await open('play-web');
  await page.waitForSelector('#player-note:not(:empty)');
  assert.equal(await page.locator('#player-note a').getAttribute('href'), 'https://player.example.com/play/1.html');
  assert.equal(await page.locator('#player-note').getAttribute('aria-live'), 'polite');
  assert.ok(await page.locator('#player').isHidden());
  await assertAccessible(page, 'play-web');
  await screenshot(page, 'play-web');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a crawled javascript: play address is not clickable', async () => {
  const { page, problems } = await open('play-bad');
  assert.equal(await page.locator('video').count(), 0);
  assert.equal(await page.locator('.player-empty code').textContent(), 'javascript:alert(1)');
  assert.deepEqual(await noScriptAddresses(page), []);
  await assertAccessible(page, 'play-bad');
  await screenshot(page, 'play-bad');
  assert.deepEqual(problems, []);
  await page.close();
});

test('search pages through its results', async () => {
  const { page, problems } = await open('search');
  assert.equal(await page.locator('.card').count(), 20);
  assert.equal(await page.locator('input[name=kw]').inputValue(), '山 海');
  await screenshot(page, 'search');
  await page.locator('a', { hasText: '下一页' }).click();
  await page.waitForURL(server.origin + pages.get('search-2').address);
  assert.equal(await page.locator('.card').count(), 20);
  await page.locator('a', { hasText: '下一页' }).click();
  await page.waitForURL(server.origin + pages.get('search-3').address);
  assert.equal(await page.locator('.card').count(), 5);
  assert.equal(await page.locator('a', { hasText: '下一页' }).count(), 0);
  await page.waitForFunction(() => [...document.images].every((i) => i.complete));
  await assertLaidOut(page, 'search page 3');
  await screenshot(page, 'search-3');
  await page.locator('a', { hasText: '上一页' }).click();
  await page.waitForURL(server.origin + pages.get('search-2').address);
  // The search box sends the keyword to the search page.
  await page.fill('input[name=kw]', '无此片');
  await page.locator('.search button').click();
  await page.waitForURL(/\/vod\/search\/\?kw=/);
  assert.equal(new URL(page.url()).searchParams.get('kw'), '无此片');
  assert.deepEqual(problems, []);
  await page.close();
  for (const [name, text] of [['search-none', /没有找到与“无此片”相关的视频/], ['search-busy', /搜索结果过多/]]) {
    const { page: other } = await open(name);
    assert.match(await other.locator('main').textContent(), text);
    await assertAccessible(other, name);
    await screenshot(other, name);
    await other.close();
  }
});

test('not-found page', async () => {
  const { page, problems } = await open('not-found');
  assert.equal(await page.locator('h1').textContent(), '页面不存在');
  assert.equal(await page.title(), '页面不存在 - Tarn 影视');
  await assertAccessible(page, 'not-found');
  await screenshot(page, 'not-found');
  // The browser reports the page's own 404 status on the console; nothing else may show up there.
  assert.deepEqual(problems.filter((p) => !p.includes('status of 404')), []);
  await page.close();
});

// Walks each page with the Tab key as a keyboard user does: whatever takes the focus shows it.
test('every focusable element shows the keyboard focus', async () => {
  for (const name of ['home-admin', 'detail', 'play', 'search']) {
    const { page } = await open(name);
    const seen = new Set();
    for (let i = 0; i < 60; i++) {
      await page.keyboard.press('Tab');
      const focused = await page.evaluate(() => {
        const e = document.activeElement;
        if (!e || e === document.body) return null;
        const style = getComputedStyle(e);
        return {
          what: `${e.tagName.toLowerCase()}${e.className ? '.' + e.className : ''} ${e.textContent.trim().slice(0, 12)}`,
          visible: e.matches(':focus-visible') && style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2,
        };
      });
      if (!focused) continue;
      assert.ok(focused.visible, `${name}: ${focused.what} shows no focus`);
      seen.add(focused.what);
    }
    assert.ok(seen.size >= 8, `${name}: only ${[...seen].join(', ')} took the focus`);
    await page.focus('input[name=kw]');
    await page.keyboard.press('Tab');
    await screenshot(page, `${name}-focus`);
    await page.close();
  }
});
