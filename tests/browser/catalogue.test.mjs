// The admin area's catalogue pages in a real browser, on the real program reached as http://tarn.test:<port>
// (a name that is not localhost, so the page has no navigator.clipboard), fed by a resource site of this test
// whose titles, channel codes, posters and play addresses are hostile text: script ends, quotes, tags,
// javascript: addresses, CR/LF; one poster is this site's own sign-out address, which the pages show as an
// image. A site with a hostile title is added and edited while its crawler runs.
// Then every admin page and every public page is opened: no dialog may open but the intended ones (the
// refusal of that edit, showing the literal title, and the copy-id button's "复制成功"), and no page source
// may hold a "</script" that is not the end of one of its own script elements. A screenshot of every admin
// page is kept.
//
//   node catalogue.test.mjs <tarn_web> <template folder>
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { artefactDir, launchBrowser, navigate, reloadUntil, screenshot, startServer } from './harness.mjs';
import { startProgram } from './program.mjs';

const [binary, templates] = process.argv.slice(2);
let program;
let browser;
let resource;
let site;  // "http://tarn.test:<port>"

// Text that ends whatever it lands in. Every alert it could raise says "hostile".
const breakOut = `</script><script>alert("hostile 1")</script>"'><img src=x onerror=alert("hostile-2")>&#+%\r\n`;
const siteTitle = `站 ${breakOut}`;
const titles = [
  `片甲 ${breakOut}`,
  `javascript:alert("hostile 3")`,
  `片乙 '"\r\n<svg onload=alert("hostile 4")>`,
];
const codes = ['m3u8', `</script><script>alert("hostile 5")</script>`, `"><img src=x onerror=alert("hostile 6")>`];

function item(n, title) {
  const urls = [
    `第1集$javascript:alert("hostile 7")#第2集$http://v.test/${n}/"><script>alert("hostile 8")</script>`,
    `</script>$http://v.test/${n}/a.m3u8`,
    `正片$//v.test/${n}/b.m3u8?a=1&b="x"`,
  ];
  return {
    vod_id: n,
    vod_name: title,
    vod_time: `2024-05-0${n} 12:00:00`,
    type_name: `</script>"'<b>`,
    vod_pic: [
      'javascript:alert("hostile 9")',
      `http://p.test/${n}.jpg"><img src=x onerror=alert("hostile 10")>`,
      `${site}/sign-out/`,
    ][n - 1],
    vod_remarks: `更新至第${n}集</script>`,
    vod_content: `简介 ${breakOut}`,
    vod_douban_id: 1000 + n,
    vod_douban_score: `7.${n}"><script>alert("hostile 11")</script>`,
    vod_actor: breakOut,
    vod_play_from: codes.join('$$$'),
    vod_play_url: urls.join('$$$'),
  };
}

// The detail requests wait while `held` is set: meanwhile the detail crawler runs.
let held = false;
let release = () => {};

before(async () => {
  resource = await startServer(async (req, res) => {
    if (req.url.includes('ac=detail') && held) await new Promise((resolve) => { release = resolve; });
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ code: 1, page: 1, pagecount: 1, list: titles.map((t, i) => item(i + 1, t)) }));
  });
  program = await startProgram(binary, path.join(artefactDir, 'work'), { templates });
  browser = await launchBrowser({ extraArgs: ['--host-resolver-rules=MAP tarn.test 127.0.0.1'] });
  site = program.origin.replace('127.0.0.1', 'tarn.test');
});

after(async () => {
  release();
  await browser?.close();
  assert.equal(await program?.stop(), 0);
  await resource?.close();
});

// Opens `url` and checks the page: no dialog, no script error, and every "</script" of the source ends one of
// the page's own script elements. Answers the page's HTML as received.
async function visit(page, url, dialogs) {
  const before = dialogs.length;
  const response = await page.goto(url);
  const html = await response.text();
  assert.ok(response.status() < 400, `${url}: ${response.status()}`);
  await page.waitForLoadState('load');
  const scripts = await page.evaluate(() => document.scripts.length);
  const ends = html.match(/<\/script/gi)?.length ?? 0;
  assert.equal(ends, scripts, `${url}: ${ends} script ends for ${scripts} script elements`);
  assert.equal(await page.evaluate(() => document.querySelectorAll('img[src="x"], svg[onload]').length), 0, url);
  assert.deepEqual(dialogs.slice(before), [], url);
  return html;
}

test('hostile titles, codes and addresses stay text on every admin and public page', async () => {
  const page = await browser.newPage();
  const dialogs = [];
  const errors = [];
  page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.accept();
  });
  page.on('pageerror', (error) => errors.push(error.message));

  await page.goto(`${site}/auth/?a=sign_up&next=%2Fadmin%2Fvod%2Fsite%2F`);
  await page.fill('#sign-up-username', 'keeper1');
  await page.fill('#sign-up-password', 'abc12345');
  await page.fill('#sign-up-password2', 'abc12345');
  await Promise.all([page.waitForURL(`${site}/admin/vod/site/`), page.click('button[form="sign-up-form"]')]);
  await screenshot(page, '01-sites-empty');

  // The site is added through the form, with the hostile title.
  await page.click('#site-add');
  await page.fill('#site-form input[name="title"]', siteTitle);
  await page.fill('#site-form input[name="home_url"]', `${resource.origin}/api.php/provide/vod/`);
  await page.fill('#site-form input[name="interval"]', '1000');
  await page.fill('#site-form input[name="detail_sleep_minutes"]', '0');
  await screenshot(page, '02-site-add-form');
  await navigate(page, '#site-form button[type="submit"]');
  // A text field drops line breaks; the program trims the rest.
  const shownTitle = siteTitle.replace(/[\r\n]/g, '').trim();
  assert.equal(await page.getAttribute('.site-title.site-edit', 'title'), shownTitle);
  assert.deepEqual(dialogs, []);

  // Its detail crawler starts and is held by the site: the row is marked, and an edit is refused with an
  // alert that shows the title as it is.
  held = true;
  await navigate(page, '.crawl-link');
  await reloadUntil(page, async () => (await page.locator('.site.crawling').count()) === 1, 'the crawling row');
  await screenshot(page, '03-sites-crawling', { animations: 'disabled' });
  await page.click('.site-title.site-edit');
  assert.equal(await page.inputValue('#site-form input[name="title"]'), shownTitle);
  await page.fill('#site-form input[name="title"]', `${siteTitle} 改`);
  await navigate(page, '#site-form button[type="submit"]');
  assert.deepEqual(dialogs.splice(0), [`不能在 \`${shownTitle}\` 爬虫运行时编辑站点`]);
  assert.equal(await page.getAttribute('.site-title.site-edit', 'title'), shownTitle);
  await screenshot(page, '04-sites-edit-refused', { animations: 'disabled' });

  // The crawl ends. The refused edit's page answered a POST, which a reload would send again: the list is
  // opened anew. Now the same edit is done, with no alert.
  held = false;
  release();
  await page.goto(`${site}/admin/vod/site/`);
  await reloadUntil(page, async () => (await page.locator('.site.crawling').count()) === 0, 'the end of the crawl');
  assert.equal(await page.getAttribute('.site-title.site-edit', 'title'), shownTitle);
  await page.click('.site-title.site-edit');
  await page.fill('#site-form input[name="title"]', `${siteTitle} 改`);
  const editedTitle = await page.inputValue('#site-form input[name="title"]');
  await navigate(page, '#site-form button[type="submit"]');
  assert.equal(await page.getAttribute('.site-title.site-edit', 'title'), editedTitle);
  assert.deepEqual(dialogs, []);

  // The list crawler runs too, started through its link with the page's token.
  const detailLink = await page.getAttribute('.crawl-link', 'href');
  await page.goto(site + detailLink.replace('&t=detail', '&t=list'));
  assert.equal(new URL(page.url()).pathname, '/admin/vod/site/');

  // The records.
  await page.goto(`${site}/admin/vod/`);
  let ids = [];
  await reloadUntil(page, async () => {
    ids = await page.$$eval('.copy-id', (links) => links.map((a) => a.getAttribute('data-id')));
    return ids.length === titles.length;
  }, 'the records');

  // The copy-id button without navigator.clipboard: the selection fallback, then its alert.
  assert.equal(await page.evaluate(() => navigator.clipboard === undefined), true);
  await page.click('.copy-id');
  assert.deepEqual(dialogs.splice(0), ['复制成功']);

  // Every admin page, each with a screenshot.
  const kw = encodeURIComponent(breakOut);
  const adminPages = [
    ['05-video-list', '/admin/vod/'],
    ['06-video-search', `/admin/vod/?kw=${kw}`],
    ['07-crawled-items', '/admin/vod/crawled/'],
    ['08-crawled-search', `/admin/vod/crawled/?kw=${encodeURIComponent('片')}&l=2`],
    ['09-channels', '/admin/vod/channel/'],
    ['10-sites', '/admin/vod/site/'],
    ['11-site-settings', '/admin/site/'],
    ['12-users', '/admin/user/'],
    ['13-log', '/admin/log/'],
    ...ids.map((id, i) => [`14-record-${i + 1}`, `/admin/vod/detail/?id=${id}`]),
  ];
  for (const [name, url] of adminPages) {
    await visit(page, site + url, dialogs);
    await screenshot(page, name, { fullPage: true, animations: 'disabled' });
  }

  // The record page's merge form and the channel page's edit box, opened.
  await page.goto(`${site}/admin/vod/detail/?id=${ids[1]}`);
  await page.fill('#major-id', ids[0]);
  await navigate(page, 'form[method="POST"] button[type="submit"]');
  assert.equal(await page.inputValue('#major-id'), ids[0]);
  await screenshot(page, '15-record-merged', { fullPage: true });
  await visit(page, `${site}/admin/vod/channel/`, dialogs);
  await page.click('.channel-row >> nth=1');
  await screenshot(page, '16-channel-edit-box');
  assert.equal(await page.inputValue('#edit-code-source'), await page.inputValue('input[name="channel_code"]'));

  // Every public page: home, search, each record's detail page and a play page per channel and episode.
  await visit(page, `${site}/`, dialogs);
  await visit(page, `${site}/vod/search/?kw=${encodeURIComponent('片')}`, dialogs);
  await visit(page, `${site}/vod/search/?kw=${kw}`, dialogs);
  for (const id of [ids[0], ids[2]]) {
    const html = await visit(page, `${site}/vod/detail/?id=${id}`, dialogs);
    const plays = [...new Set([...html.matchAll(/href="(\/vod\/play\/[^"]*)"/g)].map((m) => m[1].replace(/&amp;/g, '&')))];
    assert.ok(plays.length > 0, id);
    for (const play of plays) await visit(page, site + play, dialogs);
    await screenshot(page, `17-public-${id}`, { fullPage: true });
  }
  // The minor's page sends visitors on to its major.
  await page.goto(`${site}/vod/detail/?id=${ids[1]}`);
  assert.equal(new URL(page.url()).searchParams.get('id'), ids[0]);

  // The pages that showed the sign-out address as a poster asked for it, and the admin is still signed in.
  assert.ok(program.log().includes('Refused a state-changing link without its token: /sign-out/'));
  await page.goto(`${site}/my/`);
  assert.equal(new URL(page.url()).pathname, '/my/');

  assert.deepEqual(dialogs, []);
  assert.deepEqual(errors, []);
});
