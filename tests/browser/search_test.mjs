// The search front end in a real browser: Debian's headless Chromium, driven
// by playwright-core, against `varnex serve` (with its queue worker) and the
// three local engines of browser_fixture. Run by run_browser_test.sh, which
// sets VARNEX_PROGRAM, BROWSER_FIXTURE, SCREENSHOT_DIR and, when the
// segmenter's data is there, SYSTEM_PATH.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const ADMIN_TOKEN = 'browser-test-token-' + process.pid;
const work = mkdtempSync(join(tmpdir(), 'varnex-browser-'));
let fixture, server, context, page, base;
const serverLog = [];
const pageErrors = [];

// The first line of `child`'s standard output that matches `pattern`.
function lineMatching(child, pattern, what) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), 20000);
    lines.on('line', (line) => {
      const match = line.match(pattern);
      if (match) {
        clearTimeout(timer);
        resolve(match);
      }
    });
    child.on('exit', (code) => reject(new Error(`${what} exited with ${code}: ${serverLog.join('')}`)));
  });
}

before(async () => {
  const database = join(work, 'rules.db');
  fixture = spawn(process.env.BROWSER_FIXTURE, [database], { stdio: ['pipe', 'pipe', 'inherit'] });
  await lineMatching(fixture, /^ready$/, 'browser_fixture');

  mkdirSync(join(work, 'cache'));
  mkdirSync(join(work, 'server'));
  const args = ['serve', '--db', database, '--cache', join(work, 'cache'),
    '--server-path', join(work, 'server'), '--listen', '127.0.0.1:0', '--jobs', '2',
    '--admin-token-env', 'VARNEX_BROWSER_TEST_TOKEN'];
  if (process.env.SYSTEM_PATH) args.push('--system-path', process.env.SYSTEM_PATH);
  server = spawn(process.env.VARNEX_PROGRAM, args, {
    env: { ...process.env, VARNEX_BROWSER_TEST_TOKEN: ADMIN_TOKEN },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  server.stderr.on('data', (chunk) => serverLog.push(chunk.toString()));
  const [, address] = await lineMatching(server, /^listening on (http:\/\/\S+?)\/?$/, 'varnex serve');
  base = address;

  context = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 412, height: 915 },  // a phone
    extraHTTPHeaders: { 'Accept-Language': 'en-GB,en;q=0.9' },
  });
  page = context.pages()[0] ?? await context.newPage();
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  page.on('dialog', (dialog) => {
    pageErrors.push('dialog: ' + dialog.message());
    dialog.dismiss();
  });
  page.setDefaultTimeout(20000);
});

after(async () => {
  if (context) await context.close();
  if (server && server.exitCode === null) {
    server.kill('SIGTERM');
    const [code] = await once(server, 'exit');
    assert.equal(code, 0, 'varnex serve stops cleanly on SIGTERM');
  }
  if (fixture) {
    fixture.stdin.end();
    await once(fixture, 'exit');
  }
  rmSync(work, { recursive: true, force: true });
  assert.deepEqual(pageErrors, [], 'no script ran and no dialog opened');
});

// Every result item as the reader sees it.
function readResults() {
  return page.$$eval('ol.results > li', (items) => items.map((item) => ({
    title: item.querySelector('.title').textContent,
    href: item.querySelector('a.title')?.getAttribute('href') ?? null,
    url: item.querySelector('.url').textContent,
    engines: [...item.querySelectorAll('.engine')].map((engine) => engine.textContent.replace(/,$/, '')),
  })));
}

test('a typed search shows the items of all three engines with their engine lists', async () => {
  const response = await page.goto(base + '/');
  assert.match(response.headers()['content-security-policy'], /default-src 'none'/);
  await page.fill('#q', 'hello world');
  await Promise.all([page.waitForURL(/\/search\?/), page.click('form.search button')]);
  await page.waitForSelector('ol.results > li');
  const results = await readResults();
  const engines = new Set(results.flatMap((item) => item.engines.map((engine) => engine.split(' ')[0])));
  assert.deepEqual([...engines].sort(), ['A', 'B', 'C']);
  const shared = results.find((item) => item.url === 'shared.example.com/');
  assert.ok(shared, 'the URL all engines returned is one item');
  assert.deepEqual(shared.engines.map((engine) => engine.split(' ')[0]).sort(), ['A', 'B', 'C']);
  assert.ok(shared.engines.every((engine) => /^[ABC] \d+$/.test(engine)), shared.engines.join());
  assert.equal(shared.href, 'http://shared.example.com/');
  const alpha = results.find((item) => item.title === 'Alpha result for hello world');
  assert.deepEqual(alpha.engines, ['A 2']);
  assert.ok((await page.textContent('ol.results')).includes('中文'), 'references show as characters');
  if (process.env.SYSTEM_PATH) {
    assert.deepEqual(await page.$$eval('.index-words li', (words) => words.map((w) => w.textContent)),
      ['hello', 'world']);
  }
  mkdirSync(process.env.SCREENSHOT_DIR, { recursive: true });
  await page.screenshot({ path: join(process.env.SCREENSHOT_DIR, 'search-results.png'), fullPage: true });
});

test('the page names its icon, tells the count and time of a search, and leads to the statistics', async () => {
  await page.goto(base + '/search?sort=web&q=hello%20world');
  await page.waitForSelector('ol.results > li');
  const count = (await readResults()).length;
  assert.match(await page.textContent('#search-stats'), new RegExp(`^${count} results in \\d+\\.\\d\\d s$`));
  const icon = await page.getAttribute('link[rel="icon"]', 'href');
  await Promise.all([page.waitForURL(/\/stats$/), page.click('footer a')]);
  assert.match(await page.textContent('h1'), /Engines/);
  // The icon is an image the browser draws.
  const drawn = await page.goto(base + icon);
  assert.equal(drawn.headers()['content-type'], 'image/svg+xml');
  assert.equal(await page.evaluate(() => document.documentElement.localName), 'svg');
  const robots = await page.request.get(base + '/robots.txt');
  assert.match(await robots.text(), /^Disallow: \/search$/m);
});

test('markup and script from an engine page show as text and run nothing', async () => {
  await page.goto(base + '/search?sort=web&q=hello%20world');
  const results = await readResults();
  const hostile = results.find((item) => item.title.endsWith('hostile'));
  assert.ok(hostile, 'the hostile item is listed');
  assert.ok(hostile.title.includes('<script>window.pwned=1</script>'), hostile.title);
  assert.ok(hostile.title.includes('<img src=x onerror="window.pwned=2">'), hostile.title);
  const scriptLink = results.find((item) => item.title === 'Script link');
  assert.equal(scriptLink.href, null, 'a javascript: URL is no link');
  assert.equal(await page.evaluate(() => document.querySelectorAll('script, img, [onerror]').length), 0);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
});

test('a related keyword starts a new search', async () => {
  await page.goto(base + '/search?sort=web&q=hello%20world');
  await Promise.all([
    page.waitForURL(/q=second%20search/),
    page.click('.related a:text-is("second search")'),
  ]);
  await page.waitForSelector('ol.results > li');
  assert.equal(await page.inputValue('#q'), 'second search');
  const titles = (await readResults()).map((item) => item.title);
  assert.ok(titles.includes('Alpha result for second search'), titles.join(' | '));
});

test('a search that no engine answers says so plainly', async () => {
  await page.goto(base + '/search?sort=web&q=nothing');
  assert.match(await page.textContent('#no-result'), /No engine answered in time/);
  assert.equal(await page.$('ol.results'), null);
});

test('the page speaks Simplified Chinese to a Chinese browser', async () => {
  await page.setExtraHTTPHeaders({ 'Accept-Language': 'zh-CN,zh;q=0.9' });
  await page.goto(base + '/search?sort=web&q=hello%20world');
  assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
  assert.match(await page.textContent('h1'), /搜索结果/);
  await page.setExtraHTTPHeaders({ 'Accept-Language': 'en-GB,en;q=0.9' });
});

test('the rule tester refuses a visitor without the token and escapes its report', async () => {
  const refused = await page.goto(base + '/admin/test?id=2&q=hello');
  assert.equal(refused.status(), 401);
  assert.match(await page.textContent('main'), /needs the admin token/);
  assert.equal(await page.$('dl.item'), null);

  await page.fill('#id', '2');
  await page.fill('#q', 'hello');
  await page.fill('#token', ADMIN_TOKEN);
  const [report] = await Promise.all([page.waitForNavigation(), page.click('form.tester button')]);
  assert.equal(report.status(), 200);
  const main = await page.textContent('main');
  assert.ok(main.includes('<script>window.pwned=1</script>'), main);
  assert.equal(await page.evaluate(() => document.querySelectorAll('script, img, [onerror]').length), 0);
  assert.ok(!(await page.content()).includes(ADMIN_TOKEN), 'the token is not written into the page');
  assert.ok(!serverLog.join('').includes(ADMIN_TOKEN), 'the token is not logged');
});
