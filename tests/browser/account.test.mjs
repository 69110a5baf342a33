// Sign-up, sign-out, sign-in and the password change, as a visitor does them in a browser, on the real
// program. A screenshot of every step is kept.
//
//   node account.test.mjs <tarn_web> <template folder>
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchBrowser, screenshot as saveScreenshot, watchPage, artefactDir } from './harness.mjs';
import { startProgram } from './program.mjs';

const [binary, templates] = process.argv.slice(2);
let program;
let browser;

before(async () => {
  program = await startProgram(binary, path.join(artefactDir, 'work'), { templates });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  assert.equal(await program?.stop(), 0);
});

// The shown panel fades in: screenshots wait for the end of that.
function screenshot(page, name) {
  return saveScreenshot(page, name, { animations: 'disabled' });
}

const name = 'Walker_01';
const first = 'First_pass1';
const second = 'Second_pass2';

// The open panel of the tab box: its text, and which tab is chosen.
async function openPanel(page) {
  return page.evaluate(() => {
    const panels = [...document.querySelectorAll('.panel')].filter((p) => getComputedStyle(p).display !== 'none');
    const checked = document.querySelector('input[name="tab"]:checked');
    return { count: panels.length, text: panels[0]?.innerText ?? '', tab: checked?.id ?? '' };
  });
}

test('sign-up, sign-out, sign-in and password change', async () => {
  const page = await browser.newPage();
  const problems = watchPage(page);
  const origin = program.origin;

  // The sign-up tab, opened by the link's query; the visitor wants to go to the account page afterwards.
  await page.goto(`${origin}/auth/?a=sign_up&next=%2Fmy%2F`);
  assert.equal(await page.title(), '认证 - Tarn');
  let panel = await openPanel(page);
  assert.deepEqual([panel.count, panel.tab], [1, 'tab-sign-up']);
  await screenshot(page, '01-sign-up-form');

  // A mistyped second password is refused under the form; the name and nickname stay, the passwords do not.
  await page.fill('#sign-up-username', name);
  await page.fill('#sign-up-password', first);
  await page.fill('#sign-up-password2', first + 'x');
  await page.fill('#sign-up-nickname', '行者');
  await page.click('button[form="sign-up-form"]');
  await page.waitForLoadState('load');
  panel = await openPanel(page);
  assert.match(panel.text, /密码不一致/);
  assert.equal(await page.inputValue('#sign-up-username'), name);
  assert.equal(await page.inputValue('#sign-up-nickname'), '行者');
  assert.equal(await page.inputValue('#sign-up-password'), '');
  await screenshot(page, '02-sign-up-mismatch');

  await page.fill('#sign-up-password', first);
  await page.fill('#sign-up-password2', first);
  await Promise.all([page.waitForURL(`${origin}/my/`), page.click('button[form="sign-up-form"]')]);
  assert.match(await page.innerText('.content'), /账号：walker_01 昵称：行者/);
  // The first account is the super admin: the account menu links to the admin area.
  assert.equal(await page.locator('.nav a', { hasText: '站点管理' }).count(), 1);
  // The session cookie is out of the page's reach.
  assert.equal(await page.evaluate(() => document.cookie), '');
  const cookies = await page.context().cookies();
  const id = cookies.find((c) => c.name === 'id');
  assert.ok(id && id.httpOnly && id.sameSite === 'Strict' && id.path === '/', JSON.stringify(cookies));
  await screenshot(page, '03-account-after-sign-up');

  // Sign out from the menu; the account page then sends the visitor to sign in, and back afterwards.
  await page.click('.nav a:text-is("登出")');
  await page.waitForLoadState('load');
  assert.equal(new URL(page.url()).pathname, '/');
  assert.equal((await page.context().cookies()).find((c) => c.name === 'id'), undefined);
  await page.goto(`${origin}/my/`);
  assert.equal(page.url(), `${origin}/auth/?next=%2Fmy%2F`);
  panel = await openPanel(page);
  assert.deepEqual([panel.count, panel.tab], [1, 'tab-sign-in']);
  await screenshot(page, '04-sign-in-form');

  // The tabs switch without a request.
  await page.click('label[for="tab-sign-up"]');
  assert.equal((await openPanel(page)).tab, 'tab-sign-up');
  await page.click('label[for="tab-sign-in"]');

  await page.fill('#sign-in-username', name);
  await page.fill('#sign-in-password', second);
  await page.click('button[form="sign-in-form"]');
  await page.waitForLoadState('load');
  assert.match((await openPanel(page)).text, /Wrong Password: Walker_01/);
  await screenshot(page, '05-sign-in-wrong-password');

  await page.fill('#sign-in-password', first);
  await Promise.all([page.waitForURL(`${origin}/my/`), page.click('button[form="sign-in-form"]')]);
  await screenshot(page, '06-account-after-sign-in');

  // The password change: a mismatch first, then the change.
  await page.fill('input[name="password"]', second);
  await page.fill('input[name="password2"]', first);
  await page.click('.acc-form button[type="submit"]');
  await page.waitForLoadState('load');
  assert.equal(await page.innerText('.err-msg'), '密码不一致');
  await page.fill('input[name="password"]', second);
  await page.fill('input[name="password2"]', second);
  await page.click('.acc-form button[type="submit"]');
  await page.waitForLoadState('load');
  assert.equal(await page.innerText('.err-msg'), '修改成功');
  await screenshot(page, '07-password-changed');
  // Still signed in after the change.
  await page.goto(`${origin}/my/`);
  assert.equal(page.url(), `${origin}/my/`);

  // A sign-out address without the session's link token, as an image planted in a page would ask for it,
  // signs nobody out; the menu's link carries the token.
  const refused = await page.goto(`${origin}/sign-out/?next=%2Fmy%2F`);
  assert.equal(refused.status(), 403);
  await page.goto(`${origin}/my/`);
  assert.equal(page.url(), `${origin}/my/`);
  const signOut = await page.getAttribute('.nav-item a:text-is("登出")', 'href');
  assert.match(signOut, /^\/sign-out\/\?token=[0-9a-f]{32}$/);

  // Only the new password signs in now.
  await page.goto(`${origin}${signOut}&next=%2Fmy%2F`);
  assert.equal(page.url(), `${origin}/auth/?next=%2Fmy%2F`);
  await page.fill('#sign-in-username', name);
  await page.fill('#sign-in-password', first);
  await page.click('button[form="sign-in-form"]');
  await page.waitForLoadState('load');
  assert.match((await openPanel(page)).text, /Wrong Password/);
  await page.fill('#sign-in-password', second);
  await Promise.all([page.waitForURL(`${origin}/my/`), page.click('button[form="sign-in-form"]')]);
  await screenshot(page, '08-signed-in-with-the-new-password');

  // The home page after a sign-out and the browser's favicon request may answer errors of their own (their
  // pages are not these); nothing else may go wrong.
  assert.deepEqual(problems.filter((p) => !p.startsWith('console error: Failed to load resource')), []);
  const log = program.log();
  for (const secret of [first, second, first + 'x']) assert.equal(log.includes(secret), false, secret);
  await page.close();
});

test('the sign-in page on a phone screen', async () => {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 390, height: 844 });
  // Signed in by the test above: signing out with a return path leads to the sign-up tab.
  await page.goto(`${program.origin}/my/`);
  const signOut = await page.getAttribute('.nav-item a:text-is("登出")', 'href');
  await page.goto(`${program.origin}${signOut}&next=%2Fauth%2F%3Fa%3Dsign_up`);
  assert.equal(page.url(), `${program.origin}/auth/?a=sign_up`);
  assert.equal(await page.isVisible('#sign-up-password2'), true);
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 390, `the page is ${width}px wide`);
  await screenshot(page, '09-sign-up-on-a-phone');
  await page.close();
});
