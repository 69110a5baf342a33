// The admin area's first pages in a real browser, on the real program reached as http://tarn.test:<port>
// (a name that is not localhost, as on a LAN): the first account signs up, changes the site title and the
// sign-up switch through the forms and links, the public home page shows the new title, and an image on a
// page of the site that points at the sign-up switch without its token changes nothing. Screenshots of each
// step are kept.
//
//   node admin.test.mjs <tarn_web> <template folder>
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { artefactDir, launchBrowser, navigate, screenshot, watchPage, workDir } from './harness.mjs';
import { startProgram } from './program.mjs';

const [binary, theme] = process.argv.slice(2);
let program;
let browser;
let site;  // "http://tarn.test:<port>"

before(async () => {
  // The theme with one page more: a page of the site that embeds the state-changing link as an image, as a
  // crawled poster address could.
  const templates = workDir('theme');
  fs.cpSync(theme, templates, { recursive: true, dereference: true });
  fs.writeFileSync(path.join(templates, 'statics', 'planted.html'),
    '<!DOCTYPE html><html><body><p>planted</p><img id="planted" src="/admin/user/?sign_up_enabled=true"></body></html>');
  program = await startProgram(binary, path.join(artefactDir, 'work'), { templates });
  browser = await launchBrowser({ extraArgs: ['--host-resolver-rules=MAP tarn.test 127.0.0.1'] });
  site = program.origin.replace('127.0.0.1', 'tarn.test');
});

after(async () => {
  await browser?.close();
  assert.equal(await program?.stop(), 0);
});

test('the first account sets the title and the sign-up switch; a planted link changes nothing', async () => {
  const page = await browser.newPage();
  const problems = watchPage(page);
  // Every answer of 400 and above, by address: only the refused image and the browser's icon are expected.
  const failed = [];
  page.on('response', (response) => {
    if (response.status() >= 400) failed.push(`${response.status()} ${response.url().replace(site, '')}`);
  });

  // The first account to sign up is the super admin; it goes on to the settings page.
  await page.goto(`${site}/auth/?a=sign_up&next=%2Fadmin%2Fsite%2F`);
  await screenshot(page, '01-sign-up', { animations: 'disabled' });
  await page.fill('#sign-up-username', 'chief1');
  await page.fill('#sign-up-password', 'abc12345');
  await page.fill('#sign-up-password2', 'abc12345');
  await Promise.all([page.waitForURL(`${site}/admin/site/`), page.click('button[form="sign-up-form"]')]);

  // The site title, through the settings form.
  assert.equal(await page.inputValue('input[name="title"]'), 'Tarn');
  assert.equal(await page.isChecked('input[name="sign_up_enabled"]'), true);
  await screenshot(page, '02-site-settings');
  await page.fill('input[name="title"]', '  湖畔影院  ');
  await navigate(page, '.site-form button[type="submit"]');
  await page.waitForSelector('h2.site-title:has-text("湖畔影院 管理面板")');
  assert.equal(await page.inputValue('input[name="title"]'), '湖畔影院');
  assert.equal(await page.title(), '站点设置 - 湖畔影院');
  await screenshot(page, '03-site-settings-saved');

  // Two more accounts sign up elsewhere; the super admin makes one an admin and bans the other through the
  // action form of the users page.
  for (const username of ['helper1', 'member1']) {
    const signUp = await fetch(`${program.origin}/auth/`, {
      method: 'POST',
      redirect: 'manual',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ username, password: 'abc12345', password2: 'abc12345', action: 'sign_up' }),
    });
    assert.equal(signUp.status, 303, username);
  }
  await page.goto(`${site}/admin/user/`);
  for (const [name, action] of [['helper1', 'admin'], ['member1', 'ban']]) {
    await page.check(`input[name="names"][value="${name}"]`);
    await page.selectOption('select[name="action"]', action);
    await navigate(page, '#users-form button[type="submit"]');
  }
  const rows = await page.$$eval('.user-row:not(.user-head)', (list) => list.map((row) => [
    row.querySelector('input[name="names"]').value, row.className, row.getAttribute('title')]));
  assert.deepEqual(rows, [
    ['chief1', 'user-row role-super-admin', '超级管理员'],
    ['helper1', 'user-row role-admin', '管理员'],
    ['member1', 'user-row role-banned', '禁止登录'],
  ]);
  await screenshot(page, '04-users');

  // The sign-up switch, through the link of the users page.
  await Promise.all([page.waitForURL(/sign_up_enabled=false&token=[0-9a-f]{32}$/), page.click('text=点此禁止注册')]);
  assert.match(await page.textContent('.sign-up'), /禁止注册中/);
  await screenshot(page, '05-users-sign-up-closed');

  // The planted image asks for the switch with the admin's cookie, and is refused.
  const refused = page.waitForResponse((response) => response.url().endsWith('/admin/user/?sign_up_enabled=true'));
  await page.goto(`${site}/statics/planted.html`);
  const answer = await refused;
  assert.equal(answer.status(), 403);
  assert.equal(await answer.request().headerValue('cookie') !== null, true, 'the image request carried the cookie');
  await page.goto(`${site}/admin/user/`);
  assert.match(await page.textContent('.sign-up'), /禁止注册中/);
  await page.goto(`${site}/admin/site/`);
  assert.equal(await page.isChecked('input[name="sign_up_enabled"]'), false);

  // The log page tells what happened, and its search finds it.
  await page.goto(`${site}/admin/log/`);
  await page.fill('input[name="kw"]', 'Admin `chief1`');
  await Promise.all([page.waitForURL(/\/admin\/log\/\?kw=/), page.click('.search-bar button')]);
  const messages = await page.$$eval('.log-msg', (cells) => cells.map((cell) => cell.textContent));
  assert.deepEqual(messages, [
    'Admin `chief1` disables sign-up',
    'Admin `chief1` is managing user accounts',
    'Admin `chief1` is managing user accounts',
    'Admin `chief1` modifies site title to `湖畔影院`',
  ]);
  await screenshot(page, '06-log-search');

  // A visitor sees the new title on the public home page and cannot sign up any more.
  await page.context().clearCookies();
  await page.goto(`${site}/`);
  assert.match(await page.content(), /湖畔影院/);
  await screenshot(page, '07-home', { fullPage: false });
  await page.goto(`${site}/auth/?a=sign_up`);
  await page.fill('#sign-up-username', 'late_comer');
  await page.fill('#sign-up-password', 'abc12345');
  await page.fill('#sign-up-password2', 'abc12345');
  await navigate(page, 'button[form="sign-up-form"]');
  await page.waitForSelector('text=未开放注册');
  await screenshot(page, '08-sign-up-closed', { animations: 'disabled' });

  assert.deepEqual(problems.filter((problem) => !problem.includes('Failed to load resource')), []);
  assert.deepEqual(failed.filter((line) => line !== '404 /favicon.ico'), ['403 /admin/user/?sign_up_enabled=true']);
});
