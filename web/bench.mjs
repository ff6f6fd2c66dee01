// The page's figures for bench/run, in headless Chromium: its size and
// its module's, the time from navigation to a usable page, 64 KiB
// encoded, and decoded with its record table, in the page, and the first
// conversion through its controls. The page's clock is coarse (0.1 ms),
// so the conversions are timed in batches; each figure is the median.
// usage: node web/bench.mjs BUILD/web [runs]
import { readFileSync, statSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { tmpdir } from 'node:os';
import { launch, open, choose, typeAddress } from './test/browser.mjs';

const web = process.argv[2];
const runs = Number(process.argv[3] ?? 30);
const median = (values) => {
	const sorted = [...values].sort((a, b) => a - b);
	return sorted[sorted.length >> 1];
};

// As bench/run's report: the figure, its value, its worst run where it
// was timed more than once, and its limit if it has one.
function report(name, value, limit, worst) {
	const verdict = limit === undefined ? '' : value <= limit ? 'ok' : 'OVER';
	const bound = limit === undefined ? '' : `<=${limit}`;
	const reference = worst === undefined ? '-' : 'worst run';
	const shown = worst === undefined ? '' : String(Math.round(worst));
	console.log(`${name.padEnd(32)} ${String(Math.round(value)).padStart(12)}   ${reference.padEnd(22)} ${shown.padStart(12)}   ${bound.padEnd(8)} ${verdict}`);
}
const worstOf = (values) => Math.max(...values);

const scratch = mkdtempSync(join(tmpdir(), 'recpack-bench-'));
const image = new Uint8Array(65536);
for (let i = 0; i < image.length; i++)
	image[i] = (i * 2654435761) >>> 24;
const file = join(scratch, 'image.bin');
writeFileSync(file, image);

const b = await launch(web);
try {
	report('page size, bytes', statSync(join(web, 'recpack.html')).size, 65536);
	report('page module size, bytes', statSync(join(web, 'recpack.wasm')).size, 4096);

	const ready = [];
	const first = [];
	for (let i = 0; i < Math.min(runs, 20); i++) {
		const { page } = await open(b);
		ready.push(await page.evaluate(() => performance.getEntriesByName('recpack-ready')[0].startTime));
		await typeAddress(page, '0');
		await choose(page, 'Memory image', file);
		first.push(Number(await page.evaluate(() => document.body.dataset.lastConversionMs)));
		await page.close();
	}
	report('page ready after navigation, us', median(ready) * 1000, undefined, worstOf(ready) * 1000);

	const { page } = await open(b);
	const times = await page.evaluate((bytes, runs) => {
		const image = Uint8Array.from(bytes);
		const { encode, readRecords } = window.recpack;
		const records = encode(0, image);
		// Each batch as long as the clock needs to tell it apart.
		const batch = (work, n) => {
			const times = [];
			for (let run = 0; run < runs; run++) {
				const start = performance.now();
				for (let i = 0; i < n; i++)
					work();
				times.push((performance.now() - start) / n);
			}
			return times;
		};
		return {
			encode: batch(() => encode(0, image), 50),
			decode: batch(() => readRecords(records), 10),
		};
	}, [...image], runs);
	report('page encode 64 KiB, us', median(times.encode) * 1000, 1000, worstOf(times.encode) * 1000);
	report('page decode 64 KiB + records, us', median(times.decode) * 1000, 5000, worstOf(times.decode) * 1000);
	report('page first conversion, us', median(first) * 1000, 50000, worstOf(first) * 1000);
	await page.close();
} finally {
	await b.close();
	rmSync(scratch, { recursive: true, force: true });
}
