// Where page-api.test.mjs runs, behind one small interface (the fixture
// `vort`), chosen by VORT_TARGET:
//
//   standin  Playwright's page in Debian's Chromium, the devkit's page
//            stand-in added before the page's own scripts (instant mode)
//   window   the real window: WebKitWebDriver starts the developer build
//            (VORT_WINDOW) with --automation on the dashboard, through
//            selenium-webdriver; the tool is the devkit's fake
//            (vort-devkit-claude, put at ~/.local/bin/claude of the
//            environment's HOME), replaying the recording the test names
//
// Both open the demo dashboard at VORT_DEMO_URL. WebKitGTK's GTK 4 port has
// no native input under WebDriver, so the window's clicks are element.click()
// in a script, and its typing sets the field's value; the stand-in's are
// Playwright's own. tests/devkit/demo_playwright_test.sh sets the rest up.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { test as base, expect } from '@playwright/test';
import { Builder, By } from 'selenium-webdriver';

export const target = process.env.VORT_TARGET || 'standin';
const dashboard = () => new URL('/dashboard', process.env.VORT_DEMO_URL).href;
// A page of the demo's server under its other name, 127.0.0.1: one that the
// window shows (the test build's payment page) but that is not the agency's.
export const otherOrigin = () => {
  const url = new URL(process.env.VORT_DEMO_URL);
  url.hostname = '127.0.0.1';
  return url.origin;
};

// The page's own calls, run in the page: the function and its one argument
// travel as source and JSON, and a promise it returns is waited for.
const inPage = {
  call: async ([command, args]) => vort.invoke(command, args).then((value) => ({ value }), (refused) => ({ refused })),
  run: async (args) => new Promise((resolve) => {
    const messages = [];
    const onEvent = new vort.Channel();
    onEvent.onmessage = (message) => {
      messages.push(message);
      if (message.includes('"vort_exit"')) resolve({ messages });
    };
    vort.invoke('claude_run', { ...args, onEvent }).catch((refused) => resolve({ refused }));
  }),
  fill: ([selector, value]) => {
    const field = document.querySelector(selector);
    field.value = value;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.dispatchEvent(new Event('change', { bubbles: true }));
  },
  click: (selector) => document.querySelector(selector).click(),
  text: (selector) => (document.querySelector(selector)?.textContent ?? '').replace(/\s+/g, ' ').trim(),
};

// The same few things, on each target.
class Standin {
  constructor(page) { this.page = page; }

  async open({ recording } = {}) {
    await this.page.addInitScript({ path: process.env.VORT_STANDIN });
    const options = { scenario: 'signed-in', instant: true, ...(recording ? { run: recording } : {}) };
    await this.page.addInitScript(`vortStandin.install(${JSON.stringify(options)})`);
    await this.page.goto(dashboard());
  }

  goto(url) { return this.page.goto(url); }
  evaluate(fn, arg) { return this.page.evaluate(fn, arg); }
  call(command, args = {}) { return this.page.evaluate(inPage.call, [command, args]); }
  run(args) { return this.page.evaluate(inPage.run, args); }
  fill(selector, value) { return this.page.fill(selector, value); }
  click(selector) { return this.page.click(selector); }

  async expectText(selector, text, { contains = false } = {}) {
    const locator = this.page.locator(selector);
    await (contains ? expect(locator).toContainText(text) : expect(locator).toHaveText(text));
  }
}

const freePort = () => new Promise((resolve, reject) => {
  const server = createServer();
  server.on('error', reject);
  server.listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
});

class Window {
  async open({ recording } = {}) {
    const port = await freePort();
    // The fake tool reads the recording from its environment, which the
    // window passes on from the driver's.
    const env = { ...process.env };
    if (recording) env.VORT_DEVKIT_RECORDING = recording;
    this.driverProcess = spawn(process.env.VORT_WEBDRIVER || 'WebKitWebDriver', [`--port=${port}`],
      { env, stdio: ['ignore', 'inherit', 'inherit'] });
    const server = `http://127.0.0.1:${port}`;
    for (let tries = 0; ; tries++) {
      try {
        await fetch(server + '/status');
        break;
      } catch (error) {
        if (tries > 200) throw new Error('WebKitWebDriver did not start: ' + error.message);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
    this.driver = await new Builder().usingServer(server).withCapabilities({
      'webkitgtk:browserOptions': { binary: process.env.VORT_WINDOW, args: ['--automation', '--dashboard', dashboard()] },
    }).forBrowser('Kelvara VORT').build();
    await this.loaded();
  }

  async loaded() {
    await this.driver.wait(() => this.driver.executeScript('return document.readyState === "complete"'), 30_000);
  }

  async goto(url) {
    await this.driver.get(url);
    await this.loaded();
  }

  evaluate(fn, arg) { return this.driver.executeScript(fn, arg); }
  call(command, args = {}) { return this.driver.executeScript(inPage.call, [command, args]); }
  run(args) { return this.driver.executeScript(inPage.run, args); }
  fill(selector, value) { return this.driver.executeScript(inPage.fill, [selector, value]); }
  click(selector) { return this.driver.executeScript(inPage.click, selector); }

  async expectText(selector, text, { contains = false } = {}) {
    await this.driver.findElement(By.css(selector));
    let seen;
    const matches = async () => {
      seen = await this.driver.executeScript(inPage.text, selector);
      return contains ? seen.includes(text) : seen === text;
    };
    try {
      await this.driver.wait(matches, 5_000);
    } catch {
      expect(seen, `the text of ${selector}`).toBe(text);
    }
  }

  async close() {
    // Ending the session closes the window, and the application ends.
    if (this.driver) await this.driver.quit().catch(() => {});
    if (this.driverProcess) this.driverProcess.kill();
  }
}

export const test = target === 'window'
  ? base.extend({
    // eslint-disable-next-line no-empty-pattern
    vort: async ({}, use) => {
      const window = new Window();
      await use(window);
      await window.close();
    },
  })
  : base.extend({ vort: async ({ page }, use) => use(new Standin(page)) });

export { expect };
