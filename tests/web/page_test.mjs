// The web page in headless Chromium: programs from a link's fragment and from
// a URL, the picture against vantor_run's bitmap of the same program, keys,
// paste, reset, sound after the first click, and bad links and addresses.
//
//   node tests/web/page_test.mjs PAGE_DIR VANTOR_RUN EXAMPLES_DIR
//
// PAGE_DIR is build-web/ (scripts/web.sh), EXAMPLES_DIR holds the assembled
// examples. Chromium is Debian's (CORVEL_CHROMIUM overrides it). Every check
// waits for its state with a deadline; a slow machine is slow, never wrong.
import { execFileSync } from 'node:child_process';
import { createReadStream, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import puppeteer from 'puppeteer-core';

const [pageDir, vantorRun, examplesDir] = process.argv.slice(2);
if (!pageDir || !vantorRun || !examplesDir) {
  console.error('usage: node page_test.mjs PAGE_DIR VANTOR_RUN EXAMPLES_DIR');
  process.exit(2);
}
const Deadline = 60000;
const scratch = mkdtempSync(join(tmpdir(), 'corvel-web-'));

// The reference: vantor_run's bitmap of the same program, before and after a key.
const reference = (name, input) => {
  const path = join(scratch, name + (input ? '-key' : '') + '.png');
  execFileSync(vantorRun, ['--quiet', '--frames', '120', ...(input ? ['--input', input] : []),
    '--bitmap', path, join(examplesDir, name + '.bin')], { stdio: ['ignore', 'ignore', 'inherit'] });
  return path;
};
const references = { drawn: reference('bitmap_draw', ''), keyA: reference('bitmap_draw', 'A') };

// A static server for the page, the examples and the references.
const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.png': 'image/png' };
const roots = { '/examples/': examplesDir, '/references/': scratch, '/': pageDir };
const server = createServer((request, response) => {
  const path = decodeURIComponent(new URL(request.url, 'http://host').pathname);
  const prefix = Object.keys(roots).find((p) => path.startsWith(p));
  const file = join(roots[prefix], normalize(path.slice(prefix.length) || 'index.html'));
  if (!existsSync(file) || path.includes('..')) { response.writeHead(404).end('not found'); return; }
  response.writeHead(200, { 'Content-Type': types[extname(file)] || 'application/octet-stream' });
  createReadStream(file).pipe(response);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await puppeteer.launch({
  executablePath: process.env.CORVEL_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
    // Sound waits for a click or key, as in a desktop browser.
    '--autoplay-policy=user-gesture-required'],
});

let failures = 0;
const pageErrors = [];
// CORVEL_WEB_TEST_FILTER=text runs only the checks whose names hold it.
const filter = process.env.CORVEL_WEB_TEST_FILTER || '';
async function check(name, body) {
  if (!name.includes(filter)) return;
  const page = await browser.newPage();
  page.on('pageerror', (error) => pageErrors.push(`${name}: ${error.message}`));
  await page.setViewport({ width: 1400, height: 1100 });
  const started = Date.now();
  try {
    await body(page);
    console.log(`ok   ${name} (${Date.now() - started} ms)`);
  } catch (error) {
    failures++;
    const message = await page.$eval('#message', (e) => e.textContent).catch(() => '?');
    console.log(`FAIL ${name}: ${error.message}\n     waiting for: ${awaited}\n     page message: ${message}`);
  }
  await page.close();
}
let awaited = ''; // what the last wait waited for, named when it fails
const until = (page, fn, ...args) => {
  awaited = fn.toString().replace(/\s+/g, ' ').slice(0, 160);
  return page.waitForFunction(fn, { timeout: Deadline, polling: 100 }, ...args);
};
const running = (page) => until(page, () => window.corvel && /Running/.test(document.getElementById('message').textContent));
const terminalHas = (page, text) => until(page, (t) => window.corvel.terminalText().includes(t), text);

// True once the picture's bitmap (at 400,16, each machine pixel 2 x 2) is
// the reference PNG's pixels.
async function pictureMatches(page, referenceUrl) {
  await until(page, async (url) => {
    const image = new Image();
    image.src = url;
    await image.decode();
    const sheet = document.createElement('canvas');
    sheet.width = image.width;
    sheet.height = image.height;
    const context = sheet.getContext('2d');
    context.drawImage(image, 0, 0);
    const want = context.getImageData(0, 0, image.width, image.height).data;
    const width = window.corvel.pictureWidth();
    const pointer = window.corvel.picture();
    const picture = Module.HEAPU8.subarray(pointer, pointer + width * window.corvel.pictureHeight() * 4);
    for (let y = 0; y < image.height * 2; y++)
      for (let x = 0; x < image.width * 2; x++) {
        const at = ((16 + y) * width + 400 + x) * 4, from = ((y >> 1) * image.width + (x >> 1)) * 4;
        for (let c = 0; c < 3; c++) if (picture[at + c] !== want[from + c]) return false;
      }
    return true;
  }, referenceUrl);
}

await check('a link made by vantor_run --share-link runs its program; the picture is vantor_run\'s', async (page) => {
  const link = execFileSync(vantorRun, [`--share-link=${origin}/index.html`, join(examplesDir, 'bitmap_draw.bin')],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  await page.goto(link);
  await running(page);
  await pictureMatches(page, '/references/bitmap_draw.png');
});

await check('?program=URL loads the file; a typed key fills the box as in vantor_run', async (page) => {
  await page.goto(`${origin}/index.html?program=examples/bitmap_draw.bin`);
  await running(page);
  await pictureMatches(page, '/references/bitmap_draw.png');
  await page.click('#canvas');
  await page.keyboard.type('A');
  await pictureMatches(page, '/references/bitmap_draw-key.png');
});

await check('a file from the picker runs; "Copy link" makes a link that runs it again', async (page) => {
  await page.goto(`${origin}/index.html`);
  await until(page, () => window.corvel && /boot program runs/.test(document.getElementById('message').textContent));
  const picker = await page.$('#file');
  await picker.uploadFile(join(examplesDir, 'bitmap_draw.bin'));
  await running(page);
  await pictureMatches(page, '/references/bitmap_draw.png');
  await page.click('#copy-link');
  await until(page, () => document.getElementById('link').value.includes('#program='));
  const link = await page.$eval('#link', (field) => field.value);
  await page.goto('about:blank');
  await page.goto(link);
  await until(page, () => window.corvel && /Running link\.bin/.test(document.getElementById('message').textContent));
  await pictureMatches(page, '/references/bitmap_draw.png');
});

await check('typed keys echo, paste types text, reset starts again, sound after a click', async (page) => {
  // Headless Chromium lets audio start without a gesture; a desktop browser
  // keeps every audio context suspended until the first click or key.
  await page.evaluateOnNewDocument(() => {
    let gesture = false;
    for (const type of ['pointerdown', 'keydown'])
      window.addEventListener(type, (event) => { gesture = gesture || event.isTrusted; }, true);
    const Original = window.AudioContext;
    window.AudioContext = class extends Original {
      constructor(...args) { super(...args); this.suspend(); }
      resume() { return gesture ? super.resume() : Promise.resolve(); }
    };
  });
  await page.goto(`${origin}/index.html?program=examples/echo_im1.bin`);
  await running(page);
  await terminalHas(page, 'Echo');
  await until(page, () => !document.getElementById('sound-hint').hidden);
  await page.click('#canvas');
  await until(page, () => window.corvel.audioStarted() && document.getElementById('sound-hint').hidden);
  await page.keyboard.type('hello');
  await terminalHas(page, 'hello');
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.setData('text/plain', 'pasted 42');
    document.getElementById('canvas').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true }));
  });
  await terminalHas(page, 'pasted 42');
  await page.click('#reset');
  await until(page, () => !window.corvel.terminalText().includes('hello') && window.corvel.terminalText().includes('Echo'));
  await page.keyboard.type('again');
  await terminalHas(page, 'again');
});

await check('turbo shows in the status line and on its button', async (page) => {
  await page.goto(`${origin}/index.html?program=examples/echo_im1.bin`);
  await running(page);
  await page.keyboard.down('Alt');
  await page.keyboard.down('Shift');
  await page.keyboard.press('KeyT');
  await page.keyboard.up('Shift');
  await page.keyboard.up('Alt');
  await until(page, () => /TURBO/i.test(window.corvel.statusLine()) &&
    document.getElementById('turbo').getAttribute('aria-pressed') === 'true');
});

const badLinks = [
  ['characters outside base64url', '#program=%%%not-base64'],
  ['not deflate data', '#program=AAAAAAAA'],
  ['a link cut short', null], // the share link's first 40 characters
  ['no program field', '#address=8000'],
];
for (const [what, fragment] of badLinks) {
  await check(`a broken link (${what}) gives a clear message and the boot program runs`, async (page) => {
    let hash = fragment;
    if (hash === null) {
      const link = execFileSync(vantorRun, ['--share-link', join(examplesDir, 'bitmap_draw.bin')], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
      hash = link.trim().slice(0, 40);
    }
    await page.goto(`${origin}/index.html${hash}`);
    await until(page, () => document.getElementById('message').classList.contains('error') &&
      /link/.test(document.getElementById('message').textContent));
    // The machine still runs: the boot program answers in the status line.
    await until(page, () => window.corvel.statusLine().length > 0);
  });
}

await check('a file that does not load gives a message; the program before it runs again', async (page) => {
  // The same name as the good file before it, which must not be lost.
  const bad = join(scratch, 'bad', 'notes.hex');
  mkdirSync(join(scratch, 'bad'));
  writeFileSync(bad, 'no records here\n');
  await page.goto(`${origin}/index.html?program=examples/notes.hex`);
  await running(page);
  await terminalHas(page, 'type lines');
  await (await page.$('#file')).uploadFile(bad);
  await until(page, () => /Cannot load notes\.hex/.test(document.getElementById('message').textContent));
  await until(page, () => window.corvel.terminalText().includes('type lines'));
  await page.click('#canvas');
  await page.keyboard.type('still here');
  await terminalHas(page, 'still here');
});

await check('a bad load address and a missing file give clear messages', async (page) => {
  await page.goto(`${origin}/index.html?program=examples/echo_im1.bin&address=zz`);
  await until(page, () => /load address "zz"/.test(document.getElementById('message').textContent));
  await page.goto(`${origin}/index.html?program=examples/missing.bin`);
  await until(page, () => /Cannot fetch .*404/.test(document.getElementById('message').textContent));
});

await browser.close();
server.close();
rmSync(scratch, { recursive: true, force: true });
for (const error of pageErrors) console.log(`FAIL uncaught error in the page: ${error}`);
failures += pageErrors.length;
console.log(failures ? `web page test: ${failures} failed` : 'web page test: all passed');
process.exit(failures ? 1 : 0);
