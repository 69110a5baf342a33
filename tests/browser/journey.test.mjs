// The first run of the program as its first user meets it, in headless chromium: on a fresh working folder
// the real tarn_web starts on a free loopback port; the visitor signs up (the first account is the super
// admin), opens the admin area, adds a resource site (tarn_site_server, a process of its own serving
// real-looking items, their posters and HLS episodes on 127.0.0.1), starts its crawlers, waits for the
// records, opens the home page and a detail page, plays an episode, searches, hides a record and sees it
// leave the home page, and signs out. A screenshot of every step is kept.
//
//   node journey.test.mjs <tarn_web> <tarn_site_server> <template folder>
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import {
  launchBrowser, makeHlsFixture, reloadUntil, screenshot as saveScreenshot, watchPage, workDir,
} from './harness.mjs';
import { startProgram } from './program.mjs';

const [tarnWeb, siteServer, templates] = process.argv.slice(2);

// Loopback traffic never goes through a proxy of the machine: not the crawler's, not the browser's.
for (const name of ['NO_PROXY', 'no_proxy']) {
  process.env[name] = [process.env[name], '127.0.0.1', 'localhost'].filter(Boolean).join(',');
}

const items = 48;  // three pages of the collection interface
let site;
let program;
let browser;

// The resource site as its own process; resolves with its address and a way to stop it.
async function startSite(hls) {
  const child = spawn(siteServer, ['--site', '1', '--items', String(items), '--hls', hls],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const url = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`tarn_site_server ended: ${code}`)));
  });
  return { url, stop: () => { child.kill('SIGTERM'); return exited; } };
}

before(async () => {
  const work = workDir('work');
  site = await startSite(path.dirname(makeHlsFixture(path.join(work, 'hls'))));
  program = await startProgram(tarnWeb, path.join(work, 'program'), { templates });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  const stopped = await program?.stop();
  await site?.stop();
  assert.equal(stopped, 0);
});

let shot = 0;
async function screenshot(page, name, options = {}) {
  shot += 1;
  // The pointer is left where the last click was; away from the page, nothing shows as hovered.
  await page.mouse.move(0, 0);
  return saveScreenshot(page, `${String(shot).padStart(2, '0')}-${name}`, { animations: 'disabled', ...options });
}

// Clicks what submits a form and waits for the page that answers it.
async function submit(page, selector) {
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click(selector)]);
}

async function postersLoaded(page, count) {
  await page.waitForFunction((n) => [...document.images].filter((i) => i.closest('.card')).slice(0, n)
    .every((i) => i.complete), count);
  const broken = await page.$$eval('.card img', (imgs) => imgs.filter((i) => i.complete && i.naturalWidth === 0)
    .map((i) => i.src));
  assert.deepEqual(broken, []);
}

test('first run: sign up, add a site, crawl, browse, play, search, hide, sign out', async () => {
  const page = await browser.newPage();
  const problems = watchPage(page);
  const failed = [];
  page.on('response', (r) => { if (r.status() >= 400) failed.push(`${r.status()} ${new URL(r.url()).pathname}`); });
  const origin = program.origin;

  // An empty catalogue at first.
  await page.goto(`${origin}/`);
  assert.equal(await page.locator('.card').count(), 0);
  await screenshot(page, 'home-empty');

  // Sign up from the top bar: the first account is the super admin, sent on to the admin area.
  await page.click('.account a:text-is("注册")');
  await page.waitForURL(/\/auth\/\?a=sign_up/);
  await page.fill('#sign-up-username', 'curator');
  await page.fill('#sign-up-password', 'Curator_pass1');
  await page.fill('#sign-up-password2', 'Curator_pass1');
  await page.fill('#sign-up-nickname', '馆长');
  await screenshot(page, 'sign-up');
  await Promise.all([page.waitForURL(/\/admin\//), page.click('button[form="sign-up-form"]')]);
  await screenshot(page, 'admin-area');

  // The resource sites page: add the site with a page a second, everything the site has, and the detail
  // crawler every 20 minutes.
  await page.click('.nav a:text-is("资源站点")');
  await page.waitForURL(`${origin}/admin/vod/site/`);
  await page.click('#site-add');
  await page.fill('#site-form input[name="title"]', '青木资源');
  await page.fill('#site-form input[name="home_url"]', site.url);
  await page.fill('#site-form input[name="interval"]', '1000');
  await page.fill('#site-form input[name="hours_before"]', '0');
  await page.fill('#site-form input[name="detail_sleep_minutes"]', '20');
  await screenshot(page, 'add-site');
  await submit(page, '#site-form button[type="submit"]');
  const row = page.locator('.site:not(.site-head)');
  assert.equal(await row.count(), 1);
  assert.equal(await row.locator('.site-title').textContent(), '青木资源');
  assert.equal(await row.locator('.site-home').textContent(), site.url);

  // Start its crawlers: the detail crawler from its button, the list crawler through the same control.
  const crawlLink = row.locator('a[href*="/crawl/"]');
  const detailLink = await crawlLink.getAttribute('href');
  await crawlLink.click();
  await page.waitForURL(`${origin}/admin/vod/site/`);
  await page.goto(origin + detailLink.replace('t=detail', 't=list'));
  await page.waitForURL(`${origin}/admin/vod/site/`);
  await screenshot(page, 'sites-crawling');

  // The run ends after the site's last page (the row stops being drawn as crawling); the records are in and
  // the channel codes met are added.
  await reloadUntil(page, async () => (await crawlLink.textContent()) === '采集详情'
    && (await page.locator('.site.crawling').count()) === 0, 'the crawl end');
  await screenshot(page, 'sites');

  await page.click('.nav a:text-is("可点播")');
  await reloadUntil(page, async () => (await page.locator('.vod:not(.vod-head)').count()) === items, 'the records');
  await screenshot(page, 'admin-videos');

  // The home page: the newest records first, with their posters.
  await page.goto(`${origin}/`);
  const cards = page.locator('.card');
  assert.equal(await cards.count(), items);
  assert.equal(await page.locator('.card-title').first().textContent(), '灯火行动');
  await postersLoaded(page, 12);
  await screenshot(page, 'home');

  // A series' detail page, with its two episode lists.
  await page.locator('.card', { hasText: '青山纪事' }).first().click();
  await page.waitForURL(/\/vod\/detail\/\?id=/);
  assert.equal(await page.locator('h1').first().textContent(), '青山纪事');
  // The crawler titles the channels it meets with their codes: visitors see them named by place, the code as
  // the tooltip.
  const lists = await page.locator('.source h3').evaluateAll((hs) => hs.map((h) => h.firstChild.textContent.trim()));
  assert.deepEqual(lists, ['线路 1', '线路 2']);
  assert.deepEqual((await page.locator('.source h3').evaluateAll((hs) => hs.map((h) => h.title))).sort(),
    ['ffm3u8', 'lzm3u8']);
  assert.equal(await page.locator('.source').first().locator('.episodes a').count(), 16);
  await screenshot(page, 'detail', { fullPage: true });

  // Play its third episode: the click starts the player, which loads the site's HLS stream, and time goes on.
  await page.locator('.source').first().locator('.episodes a', { hasText: '第03集' }).click();
  await page.waitForURL(/\/vod\/play\/\?id=.*&ep=3/);
  await page.waitForFunction(() => document.getElementById('player').currentTime > 1.5, null, { timeout: 60000 });
  assert.equal(await page.evaluate(() => document.getElementById('player').error), null);
  await page.evaluate(() => document.getElementById('player').pause());
  assert.equal(await page.locator('.episodes a.playing').first().textContent(), '第03集');
  await screenshot(page, 'play');

  // Search from the top bar.
  await page.fill('.search input[name="kw"]', '往事');
  await page.click('.search button');
  await page.waitForURL(/\/vod\/search\/\?kw=/);
  const found = await page.locator('.card-title').allTextContents();
  assert.ok(found.length > 0 && found.every((t) => t.includes('往事')), found.join(', '));
  await postersLoaded(page, found.length);
  await screenshot(page, 'search');

  // Hide the newest record in the admin area's video list; it leaves the home page.
  await page.goto(`${origin}/admin/vod/`);
  const newest = page.locator('.vod:not(.vod-head)', { hasText: '灯火行动' });
  await newest.locator('input[name="ids"]').check();
  await page.selectOption('#vods-form select[name="action"]', 'hide');
  await submit(page, '#vods-form button[type="submit"]');
  assert.equal(await newest.locator('.vod-title a').getAttribute('class'), 'vod-disabled');
  await screenshot(page, 'hidden');
  await page.goto(`${origin}/`);
  assert.equal(await cards.count(), items - 1);
  assert.equal(await page.locator('.card-title', { hasText: '灯火行动' }).count(), 0);
  await screenshot(page, 'home-after-hiding');

  // Sign out from the top bar: back on the home page as a visitor, and the admin area is closed.
  await page.click('.account a:text-is("登出")');
  await page.waitForURL(`${origin}/`);
  assert.equal(await page.locator('.account a:text-is("登录")').count(), 1);
  await page.goto(`${origin}/admin/vod/site/`);
  assert.match(page.url(), /\/auth\/\?next=/);
  await screenshot(page, 'signed-out');

  // Chromium asks for /favicon.ico on the built-in pages, which name no icon, and reports its 404 on the
  // console; a resource of the pages themselves that fails is in `failed`.
  assert.deepEqual(problems.filter((p) => !p.startsWith('console error: Failed to load resource')), []);
  assert.deepEqual(failed, []);
  await page.close();
});
