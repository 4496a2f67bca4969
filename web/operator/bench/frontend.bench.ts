// Front-end figures, printed, never asserted: the initial JavaScript's gzip
// size, navigation to an interactive dashboard of 1,000 projects, a file list
// of 2,000 files with comment counts, a 2 MB Markdown file to its rendered
// preview, and frame times while 100,000 token events stream into one
// transcript. Run through ../../bench/frontend_bench.sh, which builds and uses
// the release build.
import { readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { gzipSync } from 'node:zlib';
import { chromium, type Page } from 'playwright-core';
import { missingPrerequisite, paths, startOperator } from '../e2e/support/operator-server';

const PROJECTS = 1000;
const TOKENS = 100_000;
const FILES = 2000;
const THREADS = 1000;
const BIG_MARKDOWN_BYTES = 2 * 1024 * 1024;

async function initialScriptGzipBytes(): Promise<{ files: string[]; bytes: number }> {
  const html = await readFile(path.join(paths.frontEnd, 'index.html'), 'utf8');
  // The entry script and what it preloads load before anything else; lazy
  // chunks are not counted.
  // (The early script is named twice: run at once, and preloaded as the entry's import.)
  const files = [...new Set([...html.matchAll(/(?:src|href)="(\/assets\/[^"]+\.js)"/g)].map((match) => match[1]!))];
  let bytes = 0;
  for (const file of files) bytes += gzipSync(await readFile(path.join(paths.frontEnd, file))).length;
  return { files, bytes };
}

// Every API call carries the launch token the operator printed.
let token = '';

async function api(url: string, method: string, body?: unknown) {
  const response = await fetch(url, {
    method,
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${method} ${url}: ${response.status} ${await response.text()}`);
  return response;
}

/** Five navigations to `hash`, each timed from its start until `ready` holds; the times sorted. */
async function timeNavigations(page: Page, url: string, ready: () => boolean): Promise<number[]> {
  const times: number[] = [];
  for (let attempt = 0; attempt < 5; attempt++) {
    await page.goto('about:blank');
    await page.goto(url);
    await page.waitForFunction(ready, undefined, { polling: 'raf', timeout: 60_000 });
    times.push(await page.evaluate(() => performance.now()));
  }
  return times.sort((a, b) => a - b);
}

const describeTimes = (times: number[]) => `${times.map((ms) => ms.toFixed(0)).join(', ')} ms (median ${times[2]!.toFixed(0)} ms)`;

async function measureFiles(page: Page, base: string, folder: string) {
  const slug = path.basename(folder);
  for (let index = 0; index < FILES; index++) {
    await writeFile(path.join(folder, `file-${String(index).padStart(4, '0')}.md`), `# File ${index}\n`);
  }
  for (let index = 0; index < THREADS; index++) {
    await api(`${base}/api/projects/${slug}/comments`, 'POST', {
      body: `Comment ${index}`,
      file: `file-${String(index * 2).padStart(4, '0')}.md`,
      stage: null,
    });
  }
  // Shown: the table knows all its rows, and the first screen of them is in
  // place with the comment counts (a long list renders only the rows near
  // the viewport).
  const list = await timeNavigations(page, `${base}/#/projects/${slug}/files`, () => {
    const table = document.querySelector('table[aria-label="Files"]');
    const rows = table?.querySelectorAll('tbody tr:not([aria-hidden])') ?? [];
    const last = rows[rows.length - 1];
    return (
      table?.getAttribute('aria-rowcount') === '2001' &&
      (rows[0]?.textContent ?? '').includes('1 open') &&
      last !== undefined &&
      last.getBoundingClientRect().bottom >= window.innerHeight
    );
  });
  console.log(`file list of ${FILES} files with comment counts (${THREADS} threads) shown after ${describeTimes(list)}; goal <= 300 ms`);

  // A 2 MB file of sections, tables, lists and code, as long briefs are.
  const section = (index: number) =>
    `## Section ${index}\n\nThe client asks for **bold** and _careful_ wording in part ${index}, see [the brief](brief.md).\n\n` +
    `- first point\n- second point\n\n| term | meaning |\n|---|---|\n| alpha | the first |\n\n\`\`\`\ncode line ${index}\n\`\`\`\n\n`;
  let big = '# A long brief\n\n';
  for (let index = 0; big.length < BIG_MARKDOWN_BYTES; index++) big += section(index);
  await writeFile(path.join(folder, 'big.md'), big);
  const firstScreen = await timeNavigations(page, `${base}/#/projects/${slug}/files/big.md`, () =>
    document.querySelector('[aria-label="Preview of big.md"] h2') !== null,
  );
  const whole: number[] = [];
  for (let attempt = 0; attempt < 3; attempt++) {
    await page.goto('about:blank');
    await page.goto(`${base}/#/projects/${slug}/files/big.md`);
    await page.waitForFunction(
      () => {
        const preview = document.querySelector('[aria-label="Preview of big.md"]');
        return preview !== null && preview.getAttribute('aria-busy') === null && preview.querySelector('h2') !== null;
      },
      undefined,
      { polling: 100, timeout: 120_000 },
    );
    whole.push(await page.evaluate(() => performance.now()));
  }
  whole.sort((a, b) => a - b);
  console.log(
    `${(big.length / 1024 / 1024).toFixed(1)} MB Markdown file: rendered preview (its first screen) after ${describeTimes(firstScreen)}; ` +
      `goal <= 300 ms; the whole file rendered after ${whole.map((ms) => ms.toFixed(0)).join(', ')} ms`,
  );
}

async function main() {
  const missing = missingPrerequisite();
  if (missing) throw new Error(missing);
  const size = await initialScriptGzipBytes();
  console.log(`initial JavaScript: ${(size.bytes / 1024).toFixed(1)} KiB gzip (${size.files.join(', ')}); goal <= 250 KB`);

  const operator = await startOperator({ configured: true });
  token = new URL(operator.pageUrl).searchParams.get('token') ?? '';
  const browser = await chromium.launch({ executablePath: paths.chromium, headless: true, args: ['--no-sandbox'] });
  try {
    for (let index = 0; index < PROJECTS; index++) {
      await api(`${operator.url}/api/projects`, 'POST', {
        slug: `project-${String(index).padStart(4, '0')}`,
        client: `Client ${index}`,
        workflow_ref: 'demo@draft',
      });
    }

    const listing: number[] = [];
    for (let attempt = 0; attempt < 5; attempt++) {
      const start = performance.now();
      await (await api(`${operator.url}/api/projects`, 'GET')).text();
      listing.push(performance.now() - start);
    }
    listing.sort((a, b) => a - b);
    console.log(`of which GET /api/projects alone: median ${listing[2]!.toFixed(0)} ms`);

    const page = await browser.newPage({ viewport: { width: 1360, height: 900 } });
    // The page trades the token for its cookie, as the window does.
    await page.goto(operator.pageUrl);
    await page.getByRole('heading', { name: 'Projects', level: 2 }).waitFor();
    const runs: number[] = [];
    for (let attempt = 0; attempt < 5; attempt++) {
      await page.goto('about:blank');
      await page.goto(`${operator.url}/#/`);
      // Interactive: the count is shown and the first rows are in place (a
      // long list renders only the rows near the viewport).
      await page.waitForFunction(
        (count) =>
          document.querySelector('table[aria-label="Projects"] tbody tr:not([aria-hidden])') !== null &&
          Array.from(document.querySelectorAll('[role="status"]')).some((node) => node.textContent === `${count} projects`),
        PROJECTS,
        { polling: 'raf', timeout: 60_000 },
      );
      runs.push(await page.evaluate(() => performance.now()));
      if (attempt === 4) {
        const timeline = await page.evaluate(() =>
          performance
            .getEntriesByType('resource')
            .map((entry) => `${entry.name.replace(/^https?:\/\/[^/]+/, '')} ${entry.startTime.toFixed(0)}-${(entry as PerformanceResourceTiming).responseEnd.toFixed(0)}`),
        );
        console.log(`requests of the last load (start-end ms): ${timeline.join('; ')}`);
      }
    }
    runs.sort((a, b) => a - b);
    console.log(
      `dashboard with ${PROJECTS} projects interactive after ${runs.map((ms) => ms.toFixed(0)).join(', ')} ms ` +
        `(median ${runs[2]!.toFixed(0)} ms); goal <= 300 ms`,
    );

    await measureFiles(page, operator.url, operator.projectFolder('project-0001'));

    const slug = 'project-0000';
    await writeFile(
      path.join(operator.projectFolder(slug), 'fake-scenario.json'),
      JSON.stringify([{ init: true }, { tokens: TOKENS }, { result: 'success' }]),
    );
    await page.goto(`${operator.url}/#/projects/${slug}`);
    await page.getByRole('button', { name: /^Run stage/ }).waitFor();
    await page.evaluate(() => {
      const frames: number[] = [];
      (window as unknown as { benchFrames: number[] }).benchFrames = frames;
      let last = performance.now();
      const tick = (now: number) => {
        frames.push(now - last);
        last = now;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    const started = Date.now();
    await page.getByRole('button', { name: /^Run stage/ }).click();
    await page.getByRole('log', { name: 'Live transcript' }).getByText(/Turn complete/).waitFor({ timeout: 300_000 });
    const seconds = (Date.now() - started) / 1000;
    const frames = await page.evaluate(() => (window as unknown as { benchFrames: number[] }).benchFrames);
    const longest = Math.max(...frames);
    const over50 = frames.filter((ms) => ms > 50).length;
    console.log(
      `${TOKENS} streamed events: ${seconds.toFixed(1)} s, ${frames.length} frames, ` +
        `longest frame ${longest.toFixed(1)} ms, ${over50} frames over 50 ms; goal: none over 50 ms`,
    );
  } finally {
    await browser.close();
    await operator.stop();
  }
}

main().catch((error: unknown) => {
  console.error(error);
  process.exit(1);
});
