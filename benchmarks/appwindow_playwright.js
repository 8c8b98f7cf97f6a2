// One Playwright start of the same Chromium in app mode on the same page:
// prints the milliseconds from before the launch to the page being ready
// (its load event). Usage: node appwindow_playwright.js EXECUTABLE URL PROFILE
const { chromium } = require('playwright-core');

(async () => {
  const [executable, url, profile] = process.argv.slice(2);
  const args = ['--app=' + url, '--window-size=800,600'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const start = process.hrtime.bigint();
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: executable, headless: false, args,
  });
  const page = context.pages()[0] || await context.waitForEvent('page');
  await page.waitForLoadState('load');
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  console.log(ms.toFixed(1));
  await context.close();
})().catch((e) => { console.error(e.message); process.exit(1); });
