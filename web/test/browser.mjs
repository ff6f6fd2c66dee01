// Driving the page in the system's Chromium as a person would: through
// its DevTools protocol, with puppeteer-core, which brings no browser
// of its own.
import { createRequire } from 'node:module';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const tools = process.env.RECPACK_NODE_TOOLS;
const require = createRequire(join(tools ?? '.', 'node_modules', 'index.js'));
const puppeteer = require('puppeteer-core');

export async function launch(web) {
	const browser = await puppeteer.launch({
		executablePath: process.env.RECPACK_CHROMIUM || '/usr/bin/chromium',
		headless: true,
		// As root, Chromium runs only without its sandbox.
		args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--no-first-run',
			'--disable-background-networking', '--disable-component-update', '--disable-sync'],
	});
	const downloads = mkdtempSync(join(tmpdir(), 'recpack-downloads-'));
	const session = await browser.target().createCDPSession();
	await session.send('Browser.setDownloadBehavior',
	    { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });
	const names = new Map();
	const done = new Map();
	session.on('Browser.downloadWillBegin', (e) => names.set(e.guid, e.suggestedFilename));
	session.on('Browser.downloadProgress', (e) => {
		if (e.state === 'completed' || e.state === 'canceled')
			done.get('next')?.({ guid: e.guid, state: e.state });
	});
	const url = pathToFileURL(join(web, 'recpack.html')).href;
	const shots = join(web, 'screenshots');
	mkdirSync(shots, { recursive: true });
	return {
		browser, url, shots,
		async close() {
			await browser.close();
			rmSync(downloads, { recursive: true, force: true });
		},
		// The file that the action saves: its name and bytes.
		async download(action) {
			const finished = new Promise((resolve, reject) => {
				done.set('next', resolve);
				setTimeout(() => reject(new Error('no download within 10 s')), 10000);
			});
			await action();
			const { guid, state } = await finished;
			done.delete('next');
			if (state !== 'completed')
				throw new Error(`download ${state}`);
			const name = names.get(guid);
			const bytes = new Uint8Array(readFileSync(join(downloads, name)));
			rmSync(join(downloads, name));
			return { name, bytes, left: readdirSync(downloads) };
		},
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
	await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: dark ? 'dark' : 'light' }]);
	await page.goto(b.url);
	// Keys go to the tab in front only.
	await page.bringToFront();
	await page.waitForSelector('body[data-ready]', { timeout: 5000 });
	return { page, seen };
}

// The control with that accessible name, as a screen reader finds it. A
// file input's name is on the button inside it, which the query cannot
// hand back: that one is found by its label.
export async function named(page, name) {
	const found = await page.$(`::-p-aria(${name})`);
	if (found)
		return found;
	const input = await page.evaluateHandle((name) => [...document.querySelectorAll('input[type=file]')]
	    .find((i) => [...i.labels].some((l) => l.textContent.trim() === name)) ?? null, name);
	return input.asElement();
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
	await field.click({ count: 3 });
	await page.keyboard.down('Control');
	await page.keyboard.press('KeyA');
	await page.keyboard.up('Control');
	await page.keyboard.press('Backspace');
	await field.type(text);
	await page.waitForFunction((value) => document.body.dataset.address === value, { timeout: 5000 }, text);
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
	await page.keyboard.press(key);
}

export function text(page, selector) {
	return page.$eval(selector, (el) => el.textContent);
}
