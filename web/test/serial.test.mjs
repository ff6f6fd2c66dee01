// The page's Send to device in headless Chromium, down a serial port that
// is a pseudo-terminal: run by serial-namespace in a mount namespace of
// its own, where this suite lays a /dev whose ttyS0 is the pty's slave, a
// /run whose udev database calls it a USB port, and the managed policy
// that gives the page that port without a chooser. The machine's own
// /dev, /run and /etc are never touched. At the pty's far end,
// pty_relay: what arrives, and when, and the loader's answers. In
// Chromium, pty_line: the pty's sent bytes kept when the port is closed.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { web, sample, pattern, recpackOutput, scratchFile } from './cases.mjs';
import { launch, open, choose, typeAddress, press } from './browser.mjs';

const outer = process.env.RECPACK_OUTER_MOUNT_NS;
if (!outer || readlinkSync('/proc/self/ns/mnt') === outer)
	throw new Error('not in a mount namespace of its own: run through web/test/serial-namespace');

const mount = (...args) => execFileSync('mount', args, { stdio: ['ignore', 'ignore', 'inherit'] });

// The far end of the line: every read with its time (CLOCK_MONOTONIC, as
// process.hrtime), and a hook that answers each whole data record.
const line = { chunks: [], text: '', answer: null, answered: 0 };
let relay;
const received = () => Uint8Array.from(line.chunks.flatMap((c) => [...c.bytes]));

// What has arrived once n bytes have, or nothing more for half a second.
async function arrived(n) {
	for (let quiet = 0, had = -1; quiet < 5; quiet = received().length === had ? quiet + 1 : 0) {
		had = received().length;
		if (had >= n)
			break;
		await new Promise((resolve) => setTimeout(resolve, 100));
	}
	return received();
}

function hearLine(data) {
	line.text += data;
	for (let end = line.text.indexOf('\n'); end >= 0; end = line.text.indexOf('\n')) {
		const [at, hex] = line.text.slice(0, end).split(' ');
		line.text = line.text.slice(end + 1);
		line.chunks.push({ at: Number(at), bytes: Uint8Array.from(hex.match(/../g) ?? [], (h) => parseInt(h, 16)) });
	}
	if (line.answer === null)
		return;
	// The data records now whole, past those answered.
	const bytes = received();
	let n = 0;
	for (let at = 4; at + 1 < bytes.length && bytes[at + 1] !== 0; at += bytes[at + 1] + 3) {
		if (at + bytes[at + 1] + 3 > bytes.length)
			break;
		if (n++ >= line.answered) {
			line.answered++;
			relay.stdin.write(Uint8Array.from(line.answer(n - 1, at)));
		}
	}
}

let b;
let server;
let httpUrl;
// Where pty_line logs each close of the port, with its time.
const closes = '/run/pty-closes.log';
before(async () => {
	mount('--make-rprivate', '/');
	relay = spawn(process.env.RECPACK_PTY_RELAY, [], { stdio: ['pipe', 'pipe', 'inherit'] });
	const slave = await new Promise((resolve, reject) => {
		let first = '';
		const take = (data) => {
			first += data;
			const end = first.indexOf('\n');
			if (end < 0)
				return;
			relay.stdout.off('data', take);
			relay.stdout.on('data', hearLine);
			hearLine(first.slice(end + 1));
			resolve(first.slice(0, end));
		};
		relay.stdout.setEncoding('latin1');
		relay.stdout.on('data', take);
		relay.on('exit', (code) => reject(new Error(`pty_relay ended: ${code}`)));
	});
	// A /dev of a few nodes from the machine's, and ttyS0, the pty's slave.
	const scratch = mkdtempSync(join(tmpdir(), 'recpack-serial-'));
	const machine = join(scratch, 'dev');
	mkdirSync(machine);
	mount('--rbind', '/dev', machine);
	mount('-t', 'tmpfs', '-o', 'mode=755', 'tmpfs', '/dev');
	for (const node of ['null', 'zero', 'full', 'random', 'urandom', 'tty', 'ptmx']) {
		writeFileSync(`/dev/${node}`, '');
		mount('--bind', join(machine, node), `/dev/${node}`);
	}
	for (const dir of ['shm', 'pts'])
		mkdirSync(`/dev/${dir}`);
	mount('-t', 'tmpfs', 'tmpfs', '/dev/shm');
	mount('--bind', join(machine, 'pts'), '/dev/pts');
	writeFileSync('/dev/ttyS0', '');
	mount('--bind', slave.replace(/^\/dev\//, `${machine}/`), '/dev/ttyS0');
	// udev's word for ttyS0 (major 4, minor 64): on USB, an FTDI
	// adapter's numbers. Chromium lists a ttyS only with a bus.
	mount('-t', 'tmpfs', 'tmpfs', '/run');
	mkdirSync('/run/udev/data', { recursive: true });
	writeFileSync('/run/udev/data/c4:64', 'I:1\nE:ID_BUS=usb\nE:ID_VENDOR_ID=0403\nE:ID_MODEL_ID=6001\n');
	// The page served on the loopback too, for the policy to name both.
	const html = readFileSync(join(web, 'recpack.html'));
	server = createServer((request, response) => {
		response.setHeader('Content-Type', 'text/html; charset=utf-8');
		response.end(html);
	});
	await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
	httpUrl = `http://127.0.0.1:${server.address().port}/recpack.html`;
	const preferences = readFileSync('/etc/chromium/master_preferences', { flag: 'a+' });
	mount('-t', 'tmpfs', 'tmpfs', '/etc/chromium');
	writeFileSync('/etc/chromium/master_preferences', preferences);
	mkdirSync('/etc/chromium/policies/managed', { recursive: true });
	writeFileSync('/etc/chromium/policies/managed/recpack-serial.json', JSON.stringify({
		SerialAllowAllPortsForUrls: [new URL(httpUrl).origin, 'file:///'],
	}));
	// Chromium flushes the port's output at close, which on a pty would
	// throw away what the far end has not read yet (pty_line.c): loaded
	// from the private /run, as LD_PRELOAD takes no path with a space.
	copyFileSync(process.env.RECPACK_PTY_LINE, '/run/pty_line.so');
	process.env.RECPACK_PTY_LOG = closes;
	const preload = process.env.LD_PRELOAD;
	process.env.LD_PRELOAD = preload ? `/run/pty_line.so ${preload}` : '/run/pty_line.so';
	b = await launch(web);
	if (preload === undefined)
		delete process.env.LD_PRELOAD;
	else
		process.env.LD_PRELOAD = preload;
	assert.match(readFileSync(`/proc/${b.browser.process().pid}/maps`, 'latin1'), /\/run\/pty_line\.so$/m);
});
after(async () => {
	await b?.close();
	server?.close();
	relay?.stdin.end();
});

// 32 KiB of every byte value, 33 records: 8,298 bytes.
const everyByte = Uint8Array.from({ length: 8192 }, (_, i) => (i * 7 + (i >> 8)) & 0xFF);

async function packedPage(bytes, url) {
	const { page, seen } = await open(url ? { ...b, url } : b);
	await choose(page, 'Memory image', scratchFile('image.bin', bytes));
	await typeAddress(page, '0400');
	return { page, seen };
}

// Opens Send to device, sets what is given, presses Send; with until, waits
// for that, else for the send to end. Returns what the page says.
async function send(page, { profile = 'line-rate', ack = false, timeout, until, button = 'Send to device' } = {}) {
	await press(page, button);
	await page.waitForSelector('#send[open]', { timeout: 5000 });
	await page.select('#send-profile', profile);
	if (ack)
		await page.click('#send-ack');
	if (timeout !== undefined)
		await page.$eval('#send-timeout', (f, t) => { f.value = t; }, String(timeout));
	line.chunks = [];
	line.answered = 0;
	const started = process.hrtime.bigint();
	await press(page, 'Send');
	await page.waitForFunction(until ?? (() => !document.getElementById('send-start').disabled),
	    { timeout: 60000 });
	return { started: Number(started / 1000n), status: await page.$eval('#send-status', (s) => s.textContent),
		progress: await page.$eval('#send-progress', (p) => [p.value, p.max]) };
}

// Whether the page's port is closed: only a closed port opens.
function portOpens(page) {
	return page.evaluate(async () => {
		const [port] = await navigator.serial.getPorts();
		try {
			await port.open({ baudRate: 9600 });
		} catch (e) {
			return e.name;
		}
		await port.close();
		return 'opened';
	});
}

describe('Send to device', () => {
	for (const way of ['file', 'http']) {
		test(`from a page opened by ${way}: every byte value arrives unchanged, progress to the end`, async () => {
			const { page, seen } = await packedPage(everyByte, way === 'http' ? httpUrl : undefined);
			const image = recpackOutput('0400', everyByte);
			assert.equal(image.length, 8298);
			const r = await send(page);
			assert.equal(await page.$eval('#send-port', (s) => s.selectedOptions[0].textContent), 'USB 0403:6001');
			assert.match(r.status, /^Sent 8,298 bytes, 33 data records, to USB 0403:6001 in \d+\.\d s\.$/);
			assert.deepEqual(r.progress, [8298, 8298]);
			assert.deepEqual(await arrived(image.length), image);
			assert.equal(await portOpens(page), 'opened');
			assert.deepEqual(seen.requests.filter((u) => u !== (way === 'http' ? httpUrl : b.url)), []);
			assert.deepEqual(seen.errors, []);
			await page.close();
		});
	}

	test('the port is closed only once every byte can have left the line', async () => {
		// A pty takes the bytes at once, but a line at 115,200 baud takes
		// 10 bits a byte, and Chromium flushes the port as it closes it.
		const { page } = await packedPage(everyByte);
		const image = recpackOutput('0400', everyByte);
		writeFileSync(closes, '');
		const r = await send(page);
		assert.match(r.status, /^Sent /);
		const times = readFileSync(closes, 'latin1').trim().split('\n').map(Number);
		const closed = times[times.length - 1];
		const lineTime = image.length * 10 * 1e6 / 115200;
		assert.ok(closed - r.started >= lineTime,
		    `closed ${closed - r.started} us after Send, where the line takes ${Math.round(lineTime)} us`);
		assert.deepEqual(await arrived(image.length), image);
		await page.close();
	});

	test('a record image chosen to check is sent as it is', async () => {
		const { page } = await open(b);
		const image = recpackOutput('C000', new Uint8Array(readFileSync(sample)));
		await choose(page, 'Record image', scratchFile('sample.rec', image));
		const r = await send(page, { button: 'Send record image to device' });
		assert.match(r.status, /^Sent /);
		assert.deepEqual(await arrived(image.length), image);
		await page.close();
	});

	test('per-record: at least 50 ms after the header and each data record', async () => {
		const bytes = pattern(2000);
		const { page } = await packedPage(bytes);
		const image = recpackOutput('0400', bytes);
		const r = await send(page, { profile: 'per-record' });
		assert.match(r.status, /^Sent /);
		assert.deepEqual(await arrived(image.length), image);
		// Nine pauses (the header, eight data records) lie between the
		// press and the end record's arrival, whatever the far end's
		// latency: no timed upper bound.
		const last = line.chunks.at(-1).at;
		assert.ok(last - r.started >= 9 * 50000, `the end record came ${last - r.started} us after Send`);
		await page.close();
	});

	test('Cancel part way stops at once and leaves the port closed, and says so', async () => {
		const { page } = await packedPage(everyByte);
		const image = recpackOutput('0400', everyByte);
		const r = await send(page, { profile: 'per-record',
			until: () => document.getElementById('send-progress').value > 1000 });
		assert.match(r.status, /records/);
		await press(page, 'Cancel');
		await page.waitForFunction(() => !document.getElementById('send-start').disabled, { timeout: 5000 });
		const status = await page.$eval('#send-status', (s) => s.textContent);
		assert.match(status, /^Cancelled after [\d,]+ of 8,298 bytes\. The port is closed\.$/);
		const sent = Number(status.match(/after ([\d,]+)/)[1].replace(/,/g, ''));
		assert.equal(await portOpens(page), 'opened');
		const got = await arrived(image.length);
		assert.ok(got.length < image.length && got.length >= sent, `${got.length} bytes arrived, ${sent} said`);
		assert.deepEqual(got, image.subarray(0, got.length));
		await page.close();
	});

	// ACK and NAK as recsend takes them: other bytes passed over.
	const answers = [
		['ACK to each, with chatter before it', () => [0x2E, 0x0D, 0x0A, 0x06], /^Sent 2,031 bytes, 8 data records/, 8],
		['NAK to the third', (n) => [n === 2 ? 0x15 : 0x06], /^USB 0403:6001: the loader refused \(NAK\) the record at offset 520\. The port is closed\.$/, 3],
		['no answer', () => [0x00], /^USB 0403:6001: no answer to the record at offset 4 in 300 ms\. The port is closed\.$/, 1],
	];
	for (const [name, answer, says, records] of answers) {
		test(`--ack: ${name}`, async () => {
			const bytes = pattern(2000, 3);
			const { page } = await packedPage(bytes);
			const image = recpackOutput('0400', bytes);
			line.answer = answer;
			const r = await send(page, { ack: true, timeout: 300 });
			line.answer = null;
			assert.match(r.status, says);
			// Nothing past the record refused or unanswered.
			const end = records === 8 ? image.length : 4 + records * 258;
			assert.deepEqual(await arrived(image.length), image.subarray(0, end));
			assert.equal(await portOpens(page), 'opened');
			await page.close();
		});
	}
});

describe('Send to device at 320 px and dark', () => {
	for (const [name, width, dark] of [['320px', 320, false], ['320px-dark', 320, true], ['wide', 1280, false],
		['wide-dark', 1280, true]]) {
		test(`${name}: the dialog fits the screen`, async () => {
			const { page } = await open(b, { width, height: 800, dark });
			await choose(page, 'Memory image', scratchFile('image.bin', pattern(2000)));
			await typeAddress(page, '0400');
			const r = await send(page, { profile: 'per-record' });
			assert.match(r.status, /^Sent /);
			await page.screenshot({ path: join(b.shots, `send-${name}.png`) });
			const box = await page.$eval('#send', (d) => {
				const r = d.getBoundingClientRect();
				return { left: r.left, right: r.right, scroll: d.scrollWidth - d.clientWidth };
			});
			assert.ok(box.left >= 0 && box.right <= width && box.scroll <= 0, JSON.stringify(box));
			await page.close();
		});
	}
});
