// The demo dashboard's page API, as a dashboard's tests meet it: one file
// that runs twice, in Playwright against the devkit's page stand-in
// (VORT_TARGET=standin) and through WebKitWebDriver against the developer
// window with the devkit's fake tool replaying the same recordings
// (VORT_TARGET=window; targets.mjs). The cases expect the window's answers;
// one that holds in one and not in the other names the difference, and
// fails where the difference is (test.fail).
import { test, expect, target, otherOrigin } from './targets.mjs';

const TOKEN = 'demo-token-0123456789abcdef';
const statusValues = () => Object.fromEntries([...document.querySelectorAll('#status dt')]
  .map((dt) => [dt.textContent, dt.nextElementSibling.textContent]));

test('a signed-in tool: the status and what the dashboard shows of it', async ({ vort }) => {
  await vort.open();
  expect(await vort.call('claude_status')).toEqual({
    value: {
      installed: true,
      version: `${process.env.VORT_TOOL_VERSION} (Claude Code)`,
      loggedIn: true,
      subscription: 'pro',
      authMethod: 'claude.ai',
      features: ['studio', 'login_terminal'],
      appVersion: process.env.VORT_APP_VERSION,
    },
  });
  await vort.expectText('#status', 'Přihlášeno', { contains: true });
  expect(await vort.evaluate(statusValues)).toMatchObject({ Nainstalováno: 'ano', Přihlášeno: 'ano', Předplatné: 'pro' });
});

test('a run streams the recorded answer and ends with its exit code', async ({ vort }) => {
  await vort.open({ recording: 'text-answer' });
  await vort.click('#run');
  await vort.expectText('#exit', 'Úkol skončil s kódem 0.');
  await vort.expectText('#text', 'vítejte v kavárně U Zlaté konvice', { contains: true });
  await vort.expectText('#run-state', 'Hotovo.');
});

test('a run is stopped while the tool writes', async ({ vort }) => {
  await vort.open({ recording: 'cancelled' });
  await vort.fill('textarea[name=prompt]', 'Piš dlouho.');
  await vort.click('#run');
  await vort.expectText('#run-state', 'Běží úkol č. 1.');
  // The text waits in its 150 ms batch: the rest comes when the run ends.
  await vort.expectText('#text', 'Prac');
  await vort.click('#cancel');
  await vort.expectText('#exit', 'Úkol byl zastaven (kód: null).');
  await vort.expectText('#text', 'Pracuji na tom');
});

test('a Studio run gets the Studio recording, and its messages end with the exit', async ({ vort }) => {
  await vort.open();
  const { messages } = await vort.run({ prompt: 'Navrhni menu.', token: '', system: 'Jsi Studio VORT.' });
  const events = messages.map((message) => JSON.parse(message));
  const text = events.filter((e) => e.type === 'vort_text').map((e) => e.text).join('');
  expect(text).toBe('Podzimní menu: dýňová polévka, švestkový koláč a horká čokoláda se skořicí.');
  expect(events.at(-1)).toEqual({ code: 0, stderr: '', type: 'vort_exit' });
});

test('bad requests are refused with the application\'s own texts', async ({ vort }) => {
  await vort.open();
  expect(await vort.call('claude_run', { prompt: 'Ahoj', token: 'krátký', onEvent: null }))
    .toEqual({ refused: 'Command claude_run: missing required key onEvent' });
  await vort.fill('input[name=token]', 'krátký');
  await vort.click('#run');
  await vort.expectText('#run-result', 'Přihlášení k VORTu vypršelo. Obnov stránku a zkus to znovu.');
  await vort.fill('input[name=token]', TOKEN);
  await vort.fill('input[name=resume]', 'not-a-session');
  await vort.click('#run');
  await vort.expectText('#run-result', 'Navázat na předchozí práci nejde.');
  expect(await vort.call('claude_cancel', { runId: 4294967296 }))
    .toEqual({ refused: 'Command claude_cancel: invalid value for key runId: expected an integer from 0 to 4294967295' });
});

// Where the two differ.

test('only the agency\'s pages may call the commands', async ({ vort }) => {
  test.fail(target === 'standin', 'the stand-in answers every page that asks; the window only the agency\'s '
    + '(the dashboard\'s host), whatever else it shows');
  await vort.open();
  await vort.goto(otherOrigin() + '/dashboard');
  expect(await vort.call('claude_status')).toEqual({ refused: 'Command claude_status not allowed by ACL' });
});

test('the page sees the window\'s user agent', async ({ vort }) => {
  test.fail(target === 'standin', 'the stand-in runs in the test\'s browser, with that browser\'s user agent');
  await vort.open();
  expect(await vort.evaluate(() => navigator.userAgent)).toMatch(/ Safari\/605\.1\.15 KelvaraVORT\/1\.1$/);
});
