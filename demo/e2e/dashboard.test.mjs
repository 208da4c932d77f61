// The demo dashboard (demo/) end to end, against the devkit's page stand-in
// instead of the window: every button of the page, as a customer would use
// them, with the application's own answers and texts. The stand-in is added
// before the page's own scripts, as the window's page API is; instant mode
// keeps the order of everything and drops the recordings' waits.
import { test, expect } from '@playwright/test';

const standin = process.env.VORT_STANDIN;

async function open(page, options) {
  await page.addInitScript({ path: standin });
  // Functions do not travel into the page: the run's choice is its source.
  await page.addInitScript(`vortStandin.install(Object.assign(${JSON.stringify(options)}, {
    run: (request) => request.prompt.includes('dlouho') ? 'cancelled' : 'text-answer' }))`);
  await page.goto('/dashboard');
}

const status = (page, name) => page.locator('#status dt', { hasText: name }).locator('xpath=following-sibling::dd[1]');

test('a new customer installs, signs in and runs a task', async ({ page }) => {
  await open(page, { scenario: 'not-installed', instant: true });
  await expect(status(page, 'Nainstalováno')).toHaveText('ne');
  await expect(status(page, 'Verze aplikace')).toHaveText(process.env.VORT_APP_VERSION);

  // Signing in before the tool is there: the application's own sentence.
  await page.click('#login');
  await expect(page.locator('#login-result')).toHaveText('Claude Code v počítači není. Nejdřív ho nainstaluj.');

  await page.click('#install');
  await expect(page.locator('#install-result')).toHaveText('hotovo');
  await expect(page.locator('#install-log')).toContainText('nothing was installed');
  await expect(status(page, 'Nainstalováno')).toHaveText('ano');
  await expect(status(page, 'Přihlášeno')).toHaveText('ne');
  await expect(status(page, 'Způsob přihlášení')).toHaveText('none');

  // The real tool's sign-in lines, then the customer finishes in the browser.
  await page.click('#login');
  await expect(page.locator('#login-log')).toContainText('Opening browser to sign in…');
  await expect(page.locator('#login-log')).toContainText('https://claude.ai/oauth/authorize');
  await page.evaluate(() => vortStandin.finishSignIn());
  await expect(page.locator('#login-result')).toHaveText('přihlášení skončilo');
  await expect(status(page, 'Přihlášeno')).toHaveText('ano');
  await expect(status(page, 'Předplatné')).toHaveText('pro');

  await page.click('#run');
  await expect(page.locator('#exit')).toHaveText('Úkol skončil s kódem 0.');
  await expect(page.locator('#text')).toContainText('vítejte v kavárně U Zlaté konvice');
  await expect(page.locator('#run-state')).toHaveText('Hotovo.');
});

test('a run is stopped, and a bad request is refused with the application\'s text', async ({ page }) => {
  await open(page, { scenario: 'signed-in', instant: true });
  await page.fill('textarea[name=prompt]', 'Piš dlouho.');
  await page.click('#run');
  await expect(page.locator('#run-state')).toHaveText('Běží úkol č. 1.');
  // Text waits in its 150 ms batch, as in the window: the rest of what the
  // tool had written comes when the run ends, before its exit.
  await expect(page.locator('#text')).toHaveText('Prac');
  await page.click('#cancel');
  await expect(page.locator('#exit')).toHaveText('Úkol byl zastaven (kód: null).');
  await expect(page.locator('#text')).toHaveText('Pracuji na tom');

  await page.fill('input[name=token]', 'krátký');
  await page.fill('textarea[name=prompt]', 'Ahoj');
  await page.click('#run');
  await expect(page.locator('#run-result')).toHaveText('Přihlášení k VORTu vypršelo. Obnov stránku a zkus to znovu.');
  await page.fill('input[name=token]', 'demo-token-0123456789abcdef');
  await page.selectOption('select[name=model]', 'opus');
  await page.fill('input[name=resume]', 'not-a-session');
  await page.click('#run');
  await expect(page.locator('#run-result')).toHaveText('Navázat na předchozí práci nejde.');
});

test('inside the window the stand-in stays out of the way', async ({ page }) => {
  // As in the window: its page API exists before any script of the page.
  await page.addInitScript(() => {
    Object.defineProperty(window, 'vort', { value: Object.freeze({ invoke: async () => 'the window', Channel: class {} }) });
  });
  await page.addInitScript({ path: standin });
  await page.addInitScript(() => { window.installedStandin = vortStandin.install({ scenario: 'signed-in' }); });
  await page.goto('/dashboard');
  expect(await page.evaluate(() => window.installedStandin)).toBe(false);
  expect(await page.evaluate(() => window.vort.invoke('claude_status'))).toBe('the window');
});

test('only the page that asks gets the stand-in: its script tag\'s attribute', async ({ page }) => {
  // Pages of the test's own on the demo's origin, the stand-in as a file of it.
  await page.route('**/vort-standin.js', (route) => route.fulfill({ path: standin, contentType: 'text/javascript' }));
  const serve = (html) => page.route('**/standin-page', (route) => route.fulfill({ body: html, contentType: 'text/html' }));
  await serve('<!doctype html><script src="/vort-standin.js"></script>');
  await page.goto('/standin-page');
  expect(await page.evaluate(() => [typeof window.vortStandin, typeof window.vort])).toEqual(['object', 'undefined']);

  await page.unroute('**/standin-page');
  await serve('<!doctype html><script src="/vort-standin.js" data-vort-standin="signed-out" data-vort-standin-instant></script>');
  await page.goto('/standin-page');
  const status = await page.evaluate(() => window.vort.invoke('claude_status'));
  expect([status.installed, status.loggedIn, status.authMethod]).toEqual([true, false, 'none']);
  // A run of a tool that is signed out, as the real one reports it.
  const exit = await page.evaluate(() => new Promise((resolve) => {
    const onEvent = new vort.Channel();
    onEvent.onmessage = (message) => { if (message.includes('"vort_exit"')) resolve(JSON.parse(message)); };
    vort.invoke('claude_run', { prompt: 'Ahoj', token: 'vort_tok-2f9c.ABCDEFGHIJ_0123456789', onEvent });
  }));
  expect(exit.code).toBe(1);
});

test('a test\'s own controls: a recording as the init script\'s argument, status, runFails, reset and calls()', async ({ page }) => {
  // A recording of the test's own, handed to the init script as its
  // argument (an init script cannot wait for a fetch).
  const recording = [
    { vort_recording: 1, name: 'own' },
    { ms: 0, out: '{"type":"stream_event","event":{"delta":{"type":"text_delta","text":"Vlastní odpověď."}}}' },
    { ms: 0, exit: 0 },
  ].map((entry) => JSON.stringify(entry)).join('\n');
  await page.addInitScript({ path: standin });
  await page.addInitScript((text) => {
    vortStandin.addRecording('own', text);
    vortStandin.install({ scenario: 'signed-in', instant: true, run: 'own', status: { subscription: 'max' } });
  }, recording);
  await page.goto('/dashboard');
  await expect(status(page, 'Předplatné')).toHaveText('max');
  await page.click('#run');
  await expect(page.locator('#text')).toHaveText('Vlastní odpověď.');
  const ran = (calls) => calls.filter((call) => call.command === 'claude_run');
  expect(ran(await page.evaluate(() => vortStandin.calls())).map((c) => [c.outcome, c.value])).toEqual([['resolved', 1]]);

  // The next step on the same page: a computer whose Claude cannot start.
  await page.evaluate(() => vortStandin.reset({ scenario: 'signed-in', instant: true, runFails: 'start' }));
  await page.click('#run');
  await expect(page.locator('#run-result')).toHaveText('Claude se nepodařilo spustit.');
  expect(await page.evaluate(() => vortStandin.calls())).toEqual([
    { command: 'claude_run', args: expect.objectContaining({ prompt: expect.any(String) }), outcome: 'rejected',
      error: 'Claude se nepodařilo spustit.' }]);

  // Reloaded, the tab's run ids go on, as the window's do over a reload
  // (the failed start used up id 1 of the reset stand-in).
  await page.reload();
  await page.click('#run');
  await expect(page.locator('#text')).toHaveText('Vlastní odpověď.');
  expect(ran(await page.evaluate(() => vortStandin.calls())).map((c) => c.value)).toEqual([2]);
});
