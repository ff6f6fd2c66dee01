// recpack.html in headless Chromium, opened from its file and driven as a
// person would: files chosen from the keyboard or dropped, the address
// typed, the download pressed; the bytes saved are held against what
// recpack and recunpack write for the same input. Screenshots go to
// build/web/screenshots.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { closeSync, openSync, readFileSync, statSync, writeSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import {
	web, sample, damaged, addressForms, pattern, recpackOutput, recunpackOutput, scratchFile,
} from './cases.mjs';
import {
	launch, open, controlNames, choose, drop, typeAddress, press, text, browserName, named, firefox,
} from './browser.mjs';

let b;
before(async () => {
	b = await launch(web);
});
after(async () => {
	await b?.close();
});

const sampleBytes = new Uint8Array(readFileSync(sample));
const hex4 = (n) => n.toString(16).toUpperCase().padStart(4, '0');

// Whether the control can be pressed, and what the page says beside it.
async function offer(page, button) {
	return page.evaluate((id) => {
		const el = document.getElementById(id);
		return { enabled: !el.disabled, why: document.getElementById(el.getAttribute('aria-describedby')).textContent };
	}, button);
}

async function packed(page, file, address) {
	await choose(page, 'Memory image', file);
	await typeAddress(page, address);
	return b.download(() => press(page, 'Download record image'));
}

describe('the page on its own', () => {
	test('one file of at most 64 KiB, loaded from disk with no request beyond itself', async () => {
		assert.ok(statSync(join(web, 'recpack.html')).size <= 65536);
		const { page, seen } = await open(b);
		const html = readFileSync(join(web, 'recpack.html'), 'utf8');
		assert.doesNotMatch(html, /<script[^>]+src=|<link[^>]+href=|@import|url\(/);
		await packed(page, sample, 'C000');
		assert.deepEqual(seen.requests.filter((url) => url !== b.url), []);
		assert.deepEqual(seen.errors, []);
		await page.close();
	});

	test('its Content-Security-Policy refuses every connection', async () => {
		const { page } = await open(b);
		const csp = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (m) => m.content);
		assert.match(csp, /default-src 'none'/);
		assert.match(csp, /connect-src 'none'/);
		assert.doesNotMatch(csp, /'unsafe-inline'|'unsafe-eval'|\*/);
		// The policy refuses before anything is sent; were it to let the
		// request through, it would go to the loopback's discard port.
		const refused = await page.evaluate(async () => {
			const violations = [];
			document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
			const outcome = await fetch('http://127.0.0.1:9/').then(() => 'fetched', () => 'refused');
			document.body.append(Object.assign(new Image(), { src: 'http://127.0.0.1:9/x.png' }));
			await new Promise((r) => setTimeout(r, 200));
			return { outcome, violations };
		});
		assert.equal(refused.outcome, 'refused');
		assert.ok(refused.violations.includes('connect-src'), refused.violations.join());
		assert.ok(refused.violations.includes('img-src'), refused.violations.join());
		await page.close();
	});

	test('Tab reaches every control, each with a name and a visible focus', async () => {
		const { page } = await open(b);
		await choose(page, 'Memory image', sample, 'Space');
		await typeAddress(page, 'C000');
		await choose(page, 'Record image', scratchFile('bad.rec', damaged[5].bytes));
		// From the top, as a person who starts again: a click on the
		// heading sets where Tab goes on from.
		await page.click('h1');
		const reached = [];
		// Send to device too, where the browser can send.
		const sends = await page.evaluate(() => 'serial' in navigator);
		for (let i = 0; i < (sends ? 8 : 7); i++) {
			await page.keyboard.press('Tab');
			reached.push(await page.evaluate(() => {
				const el = document.activeElement;
				const style = getComputedStyle(el);
				return { id: el.id, outline: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 };
			}));
		}
		const ids = reached.map((r) => r.id);
		for (const id of ['pack-file', 'pack-address', 'pack-download', ...(sends ? ['pack-send'] : []), 'unpack-file',
			'unpack-show-fault', 'records', 'dump'])
			assert.ok(ids.includes(id), `Tab never reaches ${id}: ${ids.join(' ')}`);
		for (const r of reached.filter((r) => r.id !== ''))
			assert.ok(r.outline, `no visible focus on ${r.id}: ${JSON.stringify(reached)}`);
		if (!b.canEmulate)
			return;
		// The names, as the accessibility tree gives them to a screen reader.
		const names = await controlNames(page);
		for (const name of ['button Memory image', 'textbox Start address', 'button Download record image',
			'button Record image', 'button Download memory image'])
			assert.ok(names.includes(name), `nothing is named ${name}: ${names.join(', ')}`);
		await page.close();
	});
});

describe('memory image to record image', () => {
	test('the sample, as recpack writes it, with its records and bytes shown', async () => {
		const { page } = await open(b);
		const saved = await packed(page, sample, 'C000');
		assert.equal(saved.name, 'hello.rec');
		assert.deepEqual(saved.bytes, recpackOutput('C000', sampleBytes));
		assert.match(await text(page, '#pack-address-note'), /^Writes C000\.$/);
		const rows = await page.$$eval('#records-rows tr:not(.spacer)', (trs) => trs.map((tr) => tr.textContent));
		// Lengths in hex, as the dump shows the length byte 16.
		assert.deepEqual(rows, ['header0C00040', 'data4C0001622', 'end2900']);
		const dump = await page.$$eval('#dump-rows .row', (rows) => rows.map((r) => r.textContent));
		assert.match(dump[0], /^ {5}0 3A C0 00 40 3A 16 A2 00 BD 0E C0 F0 06 20 EE FF /);
		// Each byte's role, from the runs of bytes of one role.
		const roles = await page.$eval('#dump-rows .row', (row) => [...row.querySelectorAll('span[class^=b-]')]
		    .flatMap((e) => e.textContent.split(' ').map(() => e.className)));
		assert.deepEqual(roles.slice(0, 7), ['b-mark', 'b-addr', 'b-addr', 'b-sum', 'b-mark', 'b-len', 'b-data']);
		await page.screenshot({ path: join(b.shots, 'conversion.png'), fullPage: true });
		await page.close();
	});

	test('every form of the address gives recpack\'s bytes, and one with no digit no download', async () => {
		const { page } = await open(b);
		await choose(page, 'Memory image', sample);
		// The forms a person can type into one line.
		for (const [form, address] of addressForms.filter(([f]) => !/[\t\n\v\f\r]/.test(f))) {
			await typeAddress(page, form);
			const note = await text(page, '#pack-address-note');
			// A digit where strtoull looks for one: after blanks, one $ or &,
			// blanks again and a sign.
			if (!/^ *[$&]? *[-+]?[0-9A-Fa-f]/.test(form)) {
				const { enabled, why } = await offer(page, 'pack-download');
				assert.equal(enabled, false, form);
				assert.match(why, form === '' ? /Type the start address/ : /no hex digit/, form);
				if (form !== '')
					assert.match(note, /has no hex digit/, form);
				// No records of an earlier address are left in view.
				assert.match(await text(page, '#view-about'), form === '' ? /type the start address/ : /no hex digit/, form);
				// Nor a range of addresses.
				assert.doesNotMatch(await text(page, '#pack-status'), /–/, form);
				assert.equal(await page.$$eval('#records-rows tr:not(.spacer)', (rows) => rows.length), 0);
				continue;
			}
			assert.match(note, new RegExp(`^Writes ${hex4(address)}[.:]`), form);
			const saved = await b.download(() => press(page, 'Download record image'));
			assert.deepEqual(saved.bytes, recpackOutput(form, sampleBytes), form);
		}
		await page.close();
	});

	// Chromium starts at most ten downloads of a page in a second, and
	// drops the others without a word: Enter held on the button, or
	// pressed as fast as keys go, must still give a file a press.
	test('Download pressed 25 times as fast as keys go saves 25 files', async () => {
		const { page } = await open(b);
		await choose(page, 'Memory image', sample);
		await typeAddress(page, 'C000');
		const presses = 25;
		const saved = await b.downloads(presses, async () => {
			await (await named(page, 'Download record image')).focus();
			for (let i = 0; i < presses; i++)
				await page.keyboard.press('Enter');
		});
		const expected = recpackOutput('C000', sampleBytes);
		assert.equal(saved.length, presses);
		for (const { name, bytes } of saved) {
			assert.equal(name, 'hello.rec');
			assert.deepEqual(bytes, expected);
		}
		await page.close();
	});

	test('what is dropped, wide and cut is said', async () => {
		const { page } = await open(b);
		await choose(page, 'Memory image', sample);
		const cases = [
			['12345', /^Writes 2345: wider than 16 bits/], ['-1', /^Writes FFFF: a negative value/],
			['10000000000000000', /^Writes FFFF: more than 16 hex digits/], ['8000h', /^Writes 8000: recpack stops reading at "h"/],
		];
		for (const [form, note] of cases) {
			await typeAddress(page, form);
			assert.match(await text(page, '#pack-address-note'), note, form);
		}
		await typeAddress(page, 'FFF0');
		assert.match(await text(page, '#pack-status-warnings'), /runs past FFFF: its last 6 bytes go to 0000 on/);
		// A warning, and recpack would write: the download stays.
		assert.equal((await offer(page, 'pack-download')).enabled, true);
		await page.close();
	});

	for (const [name, size] of [['64 KiB', 65536], ['over 64 KiB', 100000], ['empty', 0], ['one byte', 1]]) {
		test(`${name}: recpack's bytes${size > 65536 ? ', its first 64 KiB, said' : ''}`, async () => {
			const bytes = pattern(size, 5);
			const file = scratchFile(`${size}.bin`, bytes);
			const { page } = await open(b);
			const saved = await packed(page, file, '0');
			assert.deepEqual(saved.bytes, recpackOutput('0', bytes));
			const status = await text(page, '#pack-status-warnings');
			if (size > 65536)
				assert.match(status, /only its first 65,536 are converted, as recpack does, and the last 34,464 are left out/);
			else
				assert.doesNotMatch(status, /only its first/);
			await page.close();
		});
	}

	test('a 64 KiB image\'s 258 data records: only what is in sight is drawn', async () => {
		const file = scratchFile('big.bin', pattern(65536, 9));
		const { page } = await open(b);
		await packed(page, file, '0');
		assert.match(await text(page, '#view-about'), /258 data records/);
		const drawn = () => page.evaluate(() => ({
			records: document.querySelectorAll('#records-rows tr:not(.spacer)').length,
			rows: document.querySelectorAll('#dump-rows .row').length,
			last: document.querySelector('#dump-rows .row:nth-last-child(2) .at')?.textContent.trim(),
		}));
		const first = await drawn();
		assert.ok(first.records < 100 && first.rows < 100, JSON.stringify(first));
		await page.$eval('#dump', (d) => { d.scrollTop = d.scrollHeight; });
		await page.$eval('#records', (d) => { d.scrollTop = d.scrollHeight; });
		await page.waitForFunction(() => document.querySelector('#records-rows tr:nth-last-child(2) th')?.textContent === 'end');
		const end = await drawn();
		const total = 65536 + 7 + 3 * 258;
		assert.ok(end.rows < 100, JSON.stringify(end));
		await page.waitForFunction((t) => {
			const at = document.querySelector('#dump-rows .row:nth-last-child(2) .at');
			return at && Number(at.textContent) + 16 >= t;
		}, { timeout: 5000 }, total);
		await page.close();
	});
});

describe('record image to memory image', () => {
	test('a whole image: recunpack\'s summary and memory image, dropped on the page', async () => {
		const records = recpackOutput('C000', sampleBytes);
		const file = scratchFile('hello.rec', records);
		const { page } = await open(b);
		if (b.canDrop)
			await drop(page, 'Record image', file);
		else
			await choose(page, 'Record image', file);
		const expected = recunpackOutput(records);
		assert.equal(await text(page, '#unpack-summary'), expected.summary);
		assert.equal(expected.summary, 'start-address C000\nlength 22\ndata-records 1\n');
		const saved = await b.download(() => press(page, 'Download memory image', 'Space'));
		assert.match(saved.name, /hello\.bin$/);
		assert.deepEqual(saved.bytes, expected.image);
		await page.close();
	});

	test('a dropped memory image is converted too', async (t) => {
		if (!b.canDrop)
			return t.skip(`${browserName} drops no file through its protocol`);
		const { page } = await open(b);
		await typeAddress(page, '$C000');
		await drop(page, 'Memory image', sample);
		const saved = await b.download(() => press(page, 'Download record image'));
		assert.deepEqual(saved.bytes, recpackOutput('$C000', sampleBytes));
		await page.close();
	});

	for (const c of damaged) {
		test(`${c.name}: recunpack's words, no download, the byte marked`, async () => {
			const file = scratchFile('damaged.rec', c.bytes);
			const { page } = await open(b);
			await choose(page, 'Record image', file);
			const { message } = recunpackOutput(c.bytes);
			assert.equal(await text(page, '#unpack-fault-text'), `${file.split('/').pop()}: ${message}`);
			const { enabled, why } = await offer(page, 'pack-download');
			assert.equal(enabled, false);
			assert.equal((await offer(page, 'unpack-download')).enabled, false);
			const notOne = ['EMPTY_INPUT', 'NOT_RECORD_IMAGE', 'TEXT_HEX'].includes(c.fault);
			assert.match((await offer(page, 'unpack-download')).why, notOne ? /is not a record image/ : /damaged/);
			// What the words mean, where they alone may not tell.
			const meaning = await page.$eval('#unpack-fault-meaning', (p) => !p.hidden && p.textContent);
			if (notOne)
				assert.ok(meaning, 'nothing says what the fault means');
			if (c.fault === 'TEXT_HEX')
				assert.match(meaning, /text, lines of hex digits/);
			if (c.fault === 'NOT_RECORD_IMAGE')
				assert.match(meaning, /begins with the byte 3A, this file with 7F/);
			assert.ok(why);
			// The byte is marked, and in sight in its scroller.
			const mark = await page.evaluate(() => {
				const byte = document.getElementById('fault-byte');
				const dump = document.getElementById('dump').getBoundingClientRect();
				const box = byte?.getBoundingClientRect();
				const row = document.querySelector('#records-rows tr.bad');
				return byte && {
					title: byte.title, text: byte.textContent,
					inSight: box.top >= dump.top && box.bottom <= dump.bottom,
					row: row?.children[1].textContent,
					checksum: row?.children[4].textContent,
				};
			});
			assert.ok(mark, 'no byte is marked');
			assert.match(mark.title, new RegExp(`^offset ${c.position}: `));
			assert.ok(mark.inSight, 'the marked byte is out of sight');
			assert.equal(mark.row, String(c.offset));
			// The table's checksum of the record is the one read, if any.
			if (c.found !== undefined && c.fault.includes('CHECKSUM'))
				assert.equal(mark.checksum, c.found.toString(16).toUpperCase().padStart(2, '0'));
			if (c.fault === 'DATA_AFTER_END')
				assert.equal(mark.checksum, '');
			if (c.position < c.bytes.length)
				assert.equal(mark.text, c.bytes[c.position].toString(16).toUpperCase().padStart(2, '0'));
			if (c.name === 'bad checksum deep in 64 KiB')
				await page.screenshot({ path: join(b.shots, 'fault.png'), fullPage: true });
			await page.close();
		});
	}
});

// A file of size bytes of one value, written a MiB at a time.
function largeFile(name, size, value) {
	const path = scratchFile(name, new Uint8Array(0));
	const block = new Uint8Array(1 << 20).fill(value);
	const fd = openSync(path, 'w');
	for (let left = size; left > 0; left -= block.length)
		writeSync(fd, block, 0, Math.min(left, block.length));
	closeSync(fd);
	return path;
}

// Chooses each file in turn on the control at once, as fast as a person
// can, without waiting for the page in between; then waits until every
// read the page began has ended and it has drawn.
async function chooseInTurn(page, name, paths) {
	const control = await named(page, name);
	const before = await page.evaluate(() => Number(document.body.dataset.conversions ?? 0));
	for (const path of paths)
		await control.uploadFile(path);
	await page.waitForFunction((n) => document.body.dataset.reading === '0' &&
	    Number(document.body.dataset.conversions ?? 0) > n, { timeout: 30000 }, before);
}

// A file that the browser takes but cannot read: in Chromium one that is
// gone (it takes any path); Firefox takes only a file that is there, and
// a socket is one it cannot read.
async function unreadableFile() {
	const path = scratchFile('unreadable.bin', new Uint8Array(0)) + '.gone';
	if (!firefox)
		return { path, close() {} };
	const server = createServer();
	await new Promise((resolve) => server.listen(path, resolve));
	return { path, close: () => new Promise((resolve) => server.close(resolve)) };
}

describe('each choice supersedes every earlier one', () => {
	// Large enough that its read ends well after the small one's.
	const large = 96 << 20;
	let big;
	before(() => {
		big = largeFile('large-first.bin', large, 0x55);
	});

	test('two memory images in a row, the first much larger: the second is offered', async () => {
		const { page } = await open(b);
		await typeAddress(page, 'C000');
		const small = scratchFile('small-second.bin', sampleBytes);
		await chooseInTurn(page, 'Memory image', [big, small]);
		assert.match(await text(page, '#pack-status'), /small-second\.bin: 22 bytes, to C000–C015\./);
		assert.equal(await text(page, '#pack-status-warnings'), '');
		const saved = await b.download(() => press(page, 'Download record image'));
		assert.match(saved.name, /small-second\.rec$/);
		assert.deepEqual(saved.bytes, recpackOutput('C000', sampleBytes));
		assert.match(await text(page, '#view-title'), /small-second\.rec/);
		await page.close();
	});

	test('while a memory image is read, nothing is offered, even as the address is typed', async () => {
		const { page } = await open(b);
		await choose(page, 'Memory image', sample);
		await typeAddress(page, 'C000');
		assert.equal((await offer(page, 'pack-download')).enabled, true);
		const control = await named(page, 'Memory image');
		await control.uploadFile(big);
		// Whatever is asked before the read ends finds the earlier file's
		// offer gone, at once.
		const during = await page.evaluate(() => {
			const field = document.getElementById('pack-address');
			field.value = '8000';
			field.dispatchEvent(new Event('input'));
			return {
				reading: document.body.dataset.reading,
				enabled: !document.getElementById('pack-download').disabled,
				why: document.getElementById('pack-why').textContent,
				status: document.getElementById('pack-status').textContent,
				records: document.querySelectorAll('#records-rows tr:not(.spacer)').length,
			};
		});
		if (during.reading !== '0') {
			assert.equal(during.enabled, false, JSON.stringify(during));
			assert.match(during.why, /^Reading .*large-first\.bin: nothing to save/);
			assert.match(during.status, /^Reading .*large-first\.bin…$/);
			assert.equal(during.records, 0, 'the earlier file\'s records stay in view');
		}
		await page.waitForFunction(() => document.body.dataset.reading === '0', { timeout: 30000 });
		assert.match(await text(page, '#pack-status'), new RegExp(`large-first\\.bin: 65,536 bytes`));
		await page.close();
	});

	test('a memory image that cannot be read: recpack\'s words, and nothing offered', async () => {
		const unreadable = await unreadableFile();
		const { page } = await open(b);
		await choose(page, 'Memory image', sample);
		await typeAddress(page, 'C000');
		await chooseInTurn(page, 'Memory image', [unreadable.path]);
		const name = unreadable.path.split('/').pop();
		assert.equal(await text(page, '#pack-status'), `cannot read ${name}`);
		const { enabled, why } = await offer(page, 'pack-download');
		assert.equal(enabled, false);
		assert.match(why, /could not be read/);
		assert.equal(await page.$$eval('#records-rows tr:not(.spacer)', (rows) => rows.length), 0);
		// Typing an address does not bring the earlier file back.
		await typeAddress(page, '8000');
		assert.equal((await offer(page, 'pack-download')).enabled, false);
		assert.equal(await text(page, '#pack-status'), `cannot read ${name}`);
		await page.close();
		await unreadable.close();
	});

	test('two record images in a row, the first a large damaged one: the second, whole, is shown', async () => {
		const { page } = await open(b);
		const records = recpackOutput('C000', sampleBytes);
		const whole = scratchFile('whole-second.rec', records);
		await chooseInTurn(page, 'Record image', [big, whole]);
		assert.equal(await text(page, '#unpack-summary'), recunpackOutput(records).summary);
		assert.equal(await page.$eval('#unpack-fault', (f) => f.hidden), true);
		assert.equal(await page.$eval('#unpack-summary', (f) => f.hidden), false);
		const saved = await b.download(() => press(page, 'Download memory image'));
		assert.match(saved.name, /whole-second\.bin$/);
		assert.deepEqual(saved.bytes, sampleBytes);
		assert.match(await text(page, '#view-title'), /whole-second\.rec/);
		await page.close();
	});

	test('a record image that cannot be read: recunpack\'s words, and nothing offered', async () => {
		const unreadable = await unreadableFile();
		const { page } = await open(b);
		await choose(page, 'Record image', scratchFile('hello.rec', recpackOutput('C000', sampleBytes)));
		assert.equal((await offer(page, 'unpack-download')).enabled, true);
		await chooseInTurn(page, 'Record image', [unreadable.path]);
		const name = unreadable.path.split('/').pop();
		assert.equal(await text(page, '#unpack-fault-text'), `cannot read ${name}`);
		assert.equal(await page.$eval('#unpack-summary', (f) => f.hidden), true);
		assert.equal(await page.$eval('#unpack-show-fault', (f) => f.hidden), true);
		const { enabled, why } = await offer(page, 'unpack-download');
		assert.equal(enabled, false);
		assert.match(why, /could not be read/);
		await page.close();
		await unreadable.close();
	});

	test('a dropped file is what the chooser then shows', async (t) => {
		if (!b.canDrop)
			return t.skip(`${browserName} drops no file through its protocol`);
		const { page } = await open(b);
		await choose(page, 'Memory image', scratchFile('chosen.bin', Uint8Array.of(1, 2, 3)));
		await drop(page, 'Memory image', sample);
		assert.equal(await page.$eval('#pack-file', (f) => f.files[0]?.name), 'hello.bin');
		await page.close();
	});
});

describe('what the page says', () => {
	test('no range of addresses before an address is typed, and nothing to take for one', async () => {
		const { page } = await open(b);
		await choose(page, 'Memory image', sample);
		assert.equal(await text(page, '#pack-status'), 'hello.bin: 22 bytes.');
		assert.match((await offer(page, 'pack-download')).why, /Type the start address/);
		const placeholder = await page.$eval('#pack-address', (f) => f.placeholder);
		assert.doesNotMatch(placeholder, /^\s*[$&]?\s*(0x)?[0-9A-Fa-f]+\s*$/, 'the placeholder looks like a value');
		await typeAddress(page, 'C000');
		assert.equal(await text(page, '#pack-status'), 'hello.bin: 22 bytes, to C000–C015.');
		await page.close();
	});

	test('a warning looks like neither information nor a fault', async () => {
		const { page } = await open(b);
		await choose(page, 'Memory image', sample);
		await typeAddress(page, '1FFF0');
		const looks = await page.evaluate(() => {
			const look = (el) => {
				const s = getComputedStyle(el);
				const before = getComputedStyle(el, '::before');
				return { color: s.color, border: s.borderLeftColor, width: s.borderLeftWidth, sign: before.content };
			};
			const warning = document.querySelector('#pack-status-warnings li');
			return {
				warning: look(warning), note: look(document.getElementById('pack-address-note')),
				info: look(document.getElementById('pack-status')), text: warning.textContent,
			};
		});
		assert.match(looks.text, /runs past FFFF/);
		assert.notEqual(looks.warning.width, '0px');
		assert.match(looks.warning.sign, /\u26A0/);
		// The address note warns alike: digits dropped.
		assert.deepEqual(looks.note, looks.warning);
		assert.notDeepEqual(looks.info, looks.warning);
		assert.equal((await offer(page, 'pack-download')).enabled, true);
		await typeAddress(page, 'xyz');
		const fault = await page.$eval('#pack-address-note', (el) => getComputedStyle(el).color);
		assert.notEqual(fault, looks.warning.color);
		assert.notEqual(fault, looks.info.color);
		await page.close();
	});

	for (const [from, to] of [[1280, 320], [320, 1280]]) {
		test(`the marked byte stays in sight from ${from} px to ${to} px wide`, async () => {
			const bad = damaged.find((c) => c.name === 'bad checksum deep in 64 KiB');
			const { page } = await open(b, { width: from });
			await choose(page, 'Record image', scratchFile('bad.rec', bad.bytes));
			const inSight = () => page.evaluate(() => {
				const byte = document.getElementById('fault-byte');
				const dump = document.getElementById('dump').getBoundingClientRect();
				const box = byte?.getBoundingClientRect();
				return box !== undefined && box.top >= dump.top && box.bottom <= dump.bottom;
			});
			assert.ok(await inSight(), 'out of sight before');
			const rowWidth = () => page.$$eval('#dump-rows .row', (rows) => rows[1].textContent.length);
			const before = await rowWidth();
			await page.setViewport({ width: to, height: 900 });
			await page.waitForFunction((w) => document.querySelectorAll('#dump-rows .row')[1]?.textContent.length !== w,
			    { timeout: 5000 }, before);
			await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
			assert.ok(await inSight(), 'out of sight after the resize');
			await page.close();
		});
	}
});

describe('at 320 px, on a 4K screen, and dark', () => {
	for (const [name, width, height, dark] of [['320px', 320, 900, false], ['320px-dark', 320, 900, true],
		['dark', 1280, 900, true], ['4k', 3840, 2160, false]]) {
		test(`${name}: nothing wider than the screen`, async (t) => {
			if (dark && !b.canEmulate)
				return t.skip(`${browserName} takes its colour scheme from its settings at start`);
			const { page } = await open(b, { width, height, dark });
			await packed(page, sample, 'C000');
			await page.screenshot({ path: join(b.shots, `conversion-${name}.png`), fullPage: true });
			const bad = damaged.find((c) => c.name === 'bad checksum deep in 64 KiB');
			await choose(page, 'Record image', scratchFile('bad.rec', bad.bytes));
			await page.screenshot({ path: join(b.shots, `fault-${name}.png`), fullPage: true });
			const widths = await page.evaluate(() => ({
				page: document.documentElement.scrollWidth,
				dump: document.getElementById('dump').scrollWidth - document.getElementById('dump').clientWidth,
				records: document.getElementById('records').scrollWidth - document.getElementById('records').clientWidth,
				background: getComputedStyle(document.documentElement).backgroundColor,
			}));
			assert.ok(widths.page <= width, `the page is ${widths.page} px wide`);
			assert.ok(widths.dump <= 0, `the dump scrolls sideways by ${widths.dump} px`);
			assert.ok(widths.records <= 0, `the records scroll sideways by ${widths.records} px`);
			const [r, g, bl] = widths.background.match(/\d+/g).map(Number);
			assert.equal(r + g + bl < 150, dark, widths.background);
			await page.close();
		});
	}
});
