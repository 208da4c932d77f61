// The demo dashboard's end-to-end tests, as an agency's web developers would
// run theirs: Playwright's test runner with Debian's Chromium (no browser of
// Playwright's own) against the page stand-in, the dashboard served by its
// own server (VORT_DEMO_URL), the stand-in from the devkit (VORT_STANDIN:
// vort-standin.js), the versions it should show (VORT_APP_VERSION,
// VORT_TOOL_VERSION). With VORT_TARGET=window only page-api.test.mjs runs,
// against the developer window under WebKitWebDriver (targets.mjs).
// tests/devkit/demo_playwright_test.sh starts the server and runs them; so
// does CTest (devkit.demo_playwright, e2e.webdriver.demo_page_api).
import { defineConfig } from '@playwright/test';

export default defineConfig({
  testDir: '.',
  testMatch: process.env.VORT_TARGET === 'window' ? 'page-api.test.mjs' : '*.test.mjs',
  timeout: 60_000,
  reporter: 'list',
  workers: 1,
  use: {
    baseURL: process.env.VORT_DEMO_URL,
    // The demo server's certificate is made for the test.
    ignoreHTTPSErrors: true,
    launchOptions: {
      executablePath: process.env.VORT_CHROMIUM || '/usr/bin/chromium',
      // No outside traffic of Chromium's own (these machines reach nothing).
      args: ['--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-quic'],
    },
  },
});
