// Driving the page in the system's Chromium as a person would: through
// its DevTools protocol, with puppeteer-core, which brings no browser
// of its own.
import { createRequire } from 'node:module';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const tools = process.env.RECPACK_NODE_TOOLS;
const require = createRequire(join(tools ?? '.', 'node_modules', 'index.js'));
const puppeteer = require('puppeteer-core');

// RECPACK_FIREFOX set: Firefox, through WebDriver BiDi, which can
// neither hand over a file chooser nor drop a file: there the files are
// set on the input, and the drops are skipped.
export const firefox = process.env.RECPACK_FIREFOX || '';
export const browserName = firefox ? 'Firefox' : 'Chromium';

export async function launch(web) {
	const downloads = mkdtempSync(join(tmpdir(), 'recpack-downloads-'));
	const url = pathToFileURL(join(web, 'recpack.html')).href;
	const shots = join(web, 'screenshots', firefox ? 'firefox' : '');
	mkdirSync(shots, { recursive: true });
	if (firefox)
		return launchFirefox(downloads, url, shots);
	const browser = await puppeteer.launch({
		executablePath: process.env.RECPACK_CHROMIUM || '/usr/bin/chromium',
		headless: true,
		// As root, Chromium runs only without its sandbox.
		args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--no-first-run',
			'--disable-background-networking', '--disable-component-update', '--disable-sync'],
	});
	// Each download saved under its guid, so that files of one name do
	// not meet.
	const session = await browser.target().createCDPSession();
	await session.send('Browser.setDownloadBehavior',
	    { behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true });
	const saved = following();
	session.on('Browser.downloadWillBegin', (e) => saved.begun(e.guid, e.suggestedFilename));
	session.on('Browser.downloadProgress', (e) => {
		if (e.state === 'completed' || e.state === 'canceled')
			saved.ended(e.guid, e.state, join(downloads, e.guid));
	});
	return {
		browser, url, shots, canDrop: true, canEmulate: true,
		async close() {
			await browser.close();
			rmSync(downloads, { recursive: true, force: true });
		},
		...saved.wait,
	};
}

// The browser's downloads, each as it begins, with the name that the page
// gave it, and as it ends, with where it was saved: download(action)
// gives the file that the action saves, its name and bytes, and
// downloads(count, action) the count of files that it saves.
function following() {
	const begun = [];
	const ended = new Map();
	async function downloads(count, action) {
		const from = begun.length;
		await action();
		const mine = () => begun.slice(from, from + count);
		const done = () => mine().filter(({ id }) => ended.has(id)).length;
		await until(() => done() === count, () => `${done()} of ${count} downloads within 10 s`);
		return mine().map(({ id, name }) => {
			const { state, path } = ended.get(id);
			if (state !== 'completed')
				throw new Error(`download of ${name} ${state}`);
			const bytes = new Uint8Array(readFileSync(path));
			rmSync(path);
			return { name, bytes };
		});
	}
	return {
		begun: (id, name) => begun.push({ id, name }),
		ended: (id, state, path) => ended.set(id, { state, path }),
		wait: { downloads, download: async (action) => (await downloads(1, action))[0] },
	};
}

// Waits up to 10 s for done() to hold, saying why not.
async function until(done, why) {
	for (const end = Date.now() + 10000; !done(); await new Promise((r) => setTimeout(r, 20))) {
		if (Date.now() > end)
			throw new Error(why());
	}
}

// Firefox saves each download into the directory, as its preferences
// say, without asking.
async function launchFirefox(downloads, url, shots) {
	const browser = await puppeteer.launch({
		browser: 'firefox', executablePath: firefox, headless: true,
		extraPrefsFirefox: {
			'browser.download.dir': downloads, 'browser.download.folderList': 2,
			'browser.download.useDownloadDir': true, 'browser.download.start_downloads_in_tmp_dir': false,
			'browser.download.always_ask_before_handling_new_types': false,
			'browser.helperApps.neverAsk.saveToDisk': 'application/octet-stream',
			// The downloads panel would take the keys from the page.
			'browser.download.alwaysOpenPanel': false,
		},
	});
	// Its downloads as WebDriver BiDi tells them, through the connection
	// that puppeteer holds (it passes on no download events of its own):
	// each by its blob URL, new for every download. The name is the one
	// it saves under, "hello(1).rec" for a second hello.rec: the page's
	// is without the number.
	const saved = following();
	const bidi = browser.connection;
	bidi.on('browsingContext.downloadWillBegin',
	    (e) => saved.begun(e.url, e.suggestedFilename.replace(/\(\d+\)(?=\.[^.]*$|$)/, '')));
	bidi.on('browsingContext.downloadEnd', (e) =>
		saved.ended(e.url, e.status === 'complete' ? 'completed' : e.status, e.filepath));
	await bidi.send('session.subscribe',
	    { events: ['browsingContext.downloadWillBegin', 'browsingContext.downloadEnd'] });
	return {
		browser, url, shots, canDrop: false, canEmulate: false,
		async close() {
			await browser.close();
			rmSync(downloads, { recursive: true, force: true });
		},
		...saved.wait,
	};
}

// A new tab on the page, ready, with every request and console message
// it makes kept.
export async function open(b, { width = 1280, height = 900, dark = false } = {}) {
	const page = await b.browser.newPage();
	const seen = { requests: [], errors: [] };
	page.on('request', (r) => seen.requests.push(r.url()));
	page.on('console', (m) => {
		if (m.type() === 'error' || m.type() === 'warn')
			seen.errors.push(`${m.type()}: ${m.text()}`);
	});
	page.on('pageerror', (e) => seen.errors.push(`pageerror: ${e.message}`));
	await page.setViewport({ width, height });
	if (!firefox)
		await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: dark ? 'dark' : 'light' }]);
	await page.goto(b.url);
	// Keys go to the tab in front only.
	await page.bringToFront();
	await page.waitForSelector('body[data-ready]', { timeout: 5000 });
	return { page, seen };
}

// The control with that name: an input by its label (a file input's name
// is on the button inside it, which the accessibility query cannot hand
// back), a button by its accessible name.
export async function named(page, name) {
	const input = (await page.evaluateHandle((name) => [...document.querySelectorAll('input')]
	    .find((i) => [...i.labels].some((l) => l.textContent.trim() === name)) ?? null, name)).asElement();
	return input ?? page.$(`::-p-aria(${name})`);
}

// The names a screen reader reads for the page's controls.
export async function controlNames(page) {
	const names = [];
	const walk = (node) => {
		if (['button', 'textbox'].includes(node.role))
			names.push(`${node.role} ${node.name}`);
		(node.children ?? []).forEach(walk);
	};
	walk(await page.accessibility.snapshot());
	return names;
}

// Chooses the file for the control named so, from the keyboard: focus
// on it, Enter (or Space) opens the chooser, the file is picked.
export async function choose(page, name, path, key = 'Enter') {
	const control = await named(page, name);
	await control.focus();
	const before = await conversions(page);
	if (firefox) {
		await control.uploadFile(path);
		return settled(page, before);
	}
	const chooser = page.waitForFileChooser({ timeout: 5000 });
	// The wait asks Chromium to hand the chooser over; a round trip
	// makes sure that it has, before the key opens one.
	await page.evaluate(() => 0);
	await page.keyboard.press(key);
	await (await chooser).accept([path]);
	await settled(page, before);
}

// Drops the file on the area of the control named so, as a mouse would.
export async function drop(page, name, path) {
	const area = await page.evaluateHandle((el) => el.closest('.drop'), await named(page, name));
	const box = await area.boundingBox();
	const x = box.x + box.width / 2;
	const y = box.y + box.height / 2;
	const data = { items: [], files: [path], dragOperationsMask: 1 };
	const cdp = await page.createCDPSession();
	const before = await conversions(page);
	for (const type of ['dragEnter', 'dragOver', 'drop'])
		await cdp.send('Input.dispatchDragEvent', { type, x, y, data });
	await settled(page, before);
}

// Types text in place of the address there, a key at a time.
export async function typeAddress(page, text) {
	const field = await named(page, 'Start address');
	await field.click();
	await page.keyboard.press('End');
	for (let n = await field.evaluate((f) => f.value.length); n > 0; n--)
		await page.keyboard.press('Backspace');
	await field.type(text);
	await page.waitForFunction((value) => document.body.dataset.address === value, { timeout: 5000 }, text)
	    .catch(async () => {
		    const value = await page.$eval('#pack-address', (f) => f.value);
		    throw new Error(`typed ${JSON.stringify(text)}, the field holds ${JSON.stringify(value)}`);
	    });
}

function conversions(page) {
	return page.evaluate(() => Number(document.body.dataset.conversions ?? 0));
}

// Waits until the page has drawn what the last action changed.
function settled(page, before) {
	return page.waitForFunction((n) => Number(document.body.dataset.conversions ?? 0) > n,
	    { timeout: 5000 }, before);
}

// Presses the control named so from the keyboard.
export async function press(page, name, key = 'Enter') {
	const control = await named(page, name);
	await control.focus();
	await page.keyboard.press(firefox && key === 'Space' ? ' ' : key);
}

export function text(page, selector) {
	return page.$eval(selector, (el) => el.textContent);
}
