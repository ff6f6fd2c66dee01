// The page: reads the chosen files, hands their bytes to the library
// above (encode, Decoder, readStartAddress) and draws what it found.

const $ = (id) => document.getElementById(id);
const hex = (value, digits) => value.toString(16).toUpperCase().padStart(digits, '0');
const count = (n) => n.toLocaleString('en-US');
const plural = (n, one, many) => `${count(n)} ${n === 1 ? one : many}`;

// The record image in view: its bytes, its records and what was wrong.
let view = null;

// --- Reading a record image into records -------------------------------

// Each record as the table shows it; a fault's record last, with what
// could be read of it.
function readRecords(stream) {
	const decoder = new Decoder();
	const records = [];
	const parts = [];
	let image = null;
	let fault = null;
	let startAddress = 0;
	for (const e of [...decoder.push(stream), ...decoder.finish()]) {
		if (e.type === 'address') {
			startAddress = e.address;
			records.push({ kind: 'header', offset: 0, address: e.address, length: 2, size: 4 });
		} else if (e.type === 'checked') {
			parts.push(e.bytes);
			records.push({ kind: 'data', offset: e.offset, address: e.address, length: e.length,
				size: e.length + 3 });
		} else if (e.type === 'complete' && records.at(-1)?.kind !== 'end') {
			records.push({ kind: 'end', offset: e.offset, address: null, length: 0, size: 3 });
		} else if (e.type === 'fault') {
			fault = e.error;
		}
	}
	if (fault !== null) {
		const r = faultRecord(stream, fault);
		// Where its payload was to go: on from the record before it.
		const last = records.at(-1);
		if (r.kind === 'data' && last !== undefined)
			r.address = last.kind === 'header' ? last.address : (last.address + last.length) & 0xFFFF;
		records.push(r);
	} else {
		image = new Uint8Array(parts.reduce((n, part) => n + part.length, 0));
		let at = 0;
		for (const part of parts) {
			image.set(part, at);
			at += part.length;
		}
	}
	for (const r of records)
		r.checksum = r.kind === 'end' || r.kind === 'after' || r.offset + r.size > stream.length
		    ? null : stream[r.offset + r.size - 1];
	return { stream, records, fault, image, startAddress };
}

// The record where the fault was found, as far as its bytes tell.
function faultRecord(stream, fault) {
	const at = fault.offset;
	const r = { offset: at, address: null, length: null, size: 1, fault };
	if (fault.fault === 'DATA_AFTER_END') {
		r.kind = 'after';
	} else if (at === 0) {
		Object.assign(r, { kind: 'header', length: 2, size: 4 });
	} else if (at + 1 >= stream.length || fault.fault === 'MISSING_END_RECORD') {
		r.kind = fault.fault === 'MISSING_END_RECORD' ? 'end' : 'data';
	} else if (stream[at + 1] === 0) {
		Object.assign(r, { kind: 'end', length: 0, size: 3 });
	} else {
		Object.assign(r, { kind: 'data', length: stream[at + 1], size: stream[at + 1] + 3 });
	}
	return r;
}

// What each byte of a record is, by its place in it.
function byteRole(r, i) {
	if (i === 0)
		return 'mark';
	if (r.kind === 'header')
		return i < 3 ? 'addr' : 'sum';
	if (r.kind === 'end')
		return 'end';
	if (r.kind === 'after')
		return 'unread';
	if (i === 1)
		return 'len';
	return i < r.size - 1 ? 'data' : 'sum';
}

const ROLE_NAMES = {
	mark: 'mark', addr: 'start address', len: 'length', data: 'payload', sum: 'checksum',
	end: 'end record', unread: 'not read',
};

// The index of the record that holds the byte at position.
function recordAt(records, position) {
	let low = 0;
	let high = records.length - 1;
	while (low < high) {
		const mid = (low + high + 1) >> 1;
		if (records[mid].offset <= position)
			low = mid;
		else
			high = mid - 1;
	}
	return low;
}

// --- Drawing only the rows in sight -------------------------------------

// Rows of a scroller drawn as it scrolls: the rows in sight and a few
// more, between two spacers that stand for the others. A row's height is
// measured when the page is laid out and again when the scroller's size
// changes, never in the middle of drawing, so that a conversion draws
// without waiting on a layout.
class Rows {
	constructor(scroller, host, makeSpacer, drawRow, probeRow) {
		this.scroller = scroller;
		this.host = host;
		this.top = makeSpacer();
		this.bottom = makeSpacer();
		this.drawRow = drawRow;
		this.probeRow = probeRow;
		this.count = 0;
		this.height = 0;
		this.first = -1;
		this.last = -1;
		// The row at the top of the scroller, with the part of it out of
		// sight: kept there when the rows' height changes.
		this.at = 0;
		this.pending = false;
		scroller.addEventListener('scroll', () => this.soon());
		new ResizeObserver(() => {
			const at = this.at;
			this.measure();
			this.scroller.scrollTop = at * this.height;
			this.soon(true);
		}).observe(scroller);
	}

	reset(count) {
		this.count = count;
		this.scroller.scrollTop = 0;
		this.draw(0, true);
	}

	// As many rows as count now, with row i in sight: at the top, or in
	// the middle.
	resize(count, i, middle) {
		this.count = count;
		this.draw(this.scroller.scrollTop, true);
		this.show(i, middle);
	}

	// Whether row i is in sight.
	inSight(i) {
		return i >= Math.floor(this.at) && i < this.at + this.scroller.clientHeight / this.height;
	}

	soon(again = false) {
		if (again)
			this.first = -1;
		if (this.pending)
			return;
		this.pending = true;
		requestAnimationFrame(() => {
			this.pending = false;
			this.draw(this.scroller.scrollTop, this.first === -1);
		});
	}

	// One row's height, from a row drawn beside the others (which keep
	// the scroller where it is); the rows all have the same.
	measure() {
		const row = this.probeRow();
		this.host.append(row);
		this.height = row.getBoundingClientRect().height || this.height || 24;
		row.remove();
	}

	draw(scrollTop, again) {
		if (this.count === 0) {
			this.host.replaceChildren();
			return;
		}
		if (this.height === 0)
			this.measure();
		// The scroller is at most 70 % of the window high.
		const sight = Math.ceil(window.innerHeight * 0.7 / this.height) + 1;
		this.at = scrollTop / this.height;
		const first = Math.max(0, Math.floor(scrollTop / this.height) - 4);
		const last = Math.min(this.count, first + sight + 8);
		if (!again && first === this.first && last === this.last)
			return;
		this.first = first;
		this.last = last;
		const rows = [this.top];
		for (let i = first; i < last; i++)
			rows.push(this.drawRow(i));
		rows.push(this.bottom);
		this.top.style.height = `${first * this.height}px`;
		this.bottom.style.height = `${(this.count - last) * this.height}px`;
		this.host.replaceChildren(...rows);
	}

	// Brings row i to the middle of the scroller, or to its top.
	show(i, middle = true) {
		const above = middle ? (this.scroller.clientHeight - this.height) / 2 : 0;
		this.scroller.scrollTop = Math.max(0, i * this.height - above);
		this.draw(this.scroller.scrollTop, true);
	}
}

function cell(text, tag = 'td') {
	const c = document.createElement(tag);
	c.textContent = text;
	return c;
}

const KIND_NAMES = { header: 'header', data: 'data', end: 'end', after: 'after the end' };

function drawRecord(i) {
	const r = view.records[i];
	const tr = document.createElement('tr');
	if (r.fault)
		tr.className = 'bad';
	tr.append(cell(KIND_NAMES[r.kind], 'th'), cell(String(r.offset)),
	    cell(r.address === null ? '' : hex(r.address, 4)),
	    cell(r.kind === 'header' || r.length === null ? '' : hex(r.length, 2)),
	    cell(r.checksum === null || r.checksum === undefined ? '' : hex(r.checksum, 2)));
	tr.firstChild.scope = 'row';
	if (r.fault)
		tr.title = r.fault.message;
	return tr;
}

// The dump's row width: 16 bytes with their text where that fits, else
// fewer, so that a narrow screen needs no sideways scroll. The width of
// a character and the scroller's are measured at layout, as the rows'.
let perRow = 16;
let withText = true;
const dumpMetrics = { ch: 0, padding: 0, width: 0 };

function dumpProbe() {
	const row = document.createElement('div');
	row.className = 'row';
	row.append(Object.assign(document.createElement('span'), { textContent: '0'.repeat(40) }));
	return row;
}

function measureDump() {
	const row = dumpProbe();
	dumpHost.append(row);
	const style = getComputedStyle(row);
	dumpMetrics.ch = row.firstChild.getBoundingClientRect().width / 40 || 8;
	dumpMetrics.padding = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
	dumpMetrics.width = dump.clientWidth;
	row.remove();
}

// Whether the width changed.
function fitDump() {
	const room = Math.floor((dumpMetrics.width - dumpMetrics.padding) / dumpMetrics.ch);
	const width = (n, text) => 7 + 3 * n + (text ? n + 1 : 0);
	const fits = [[16, true], [8, true], [8, false], [4, false]].find(([n, t]) => width(n, t) <= room);
	const before = perRow;
	[perRow, withText] = fits ?? [4, false];
	return perRow !== before;
}

// A row of the dump: its offset, its bytes in runs of one role each (one
// element a run, not a byte, so that a row is quick to draw), the fault's
// byte on its own, and the bytes as text.
function drawDumpRow(i) {
	const row = document.createElement('div');
	row.className = 'row';
	const from = i * perRow;
	const to = Math.min(from + perRow, view.stream.length);
	const fault = view.fault === null ? -1 : view.fault.position;
	row.append(Object.assign(document.createElement('span'),
	    { className: 'at', textContent: String(from).padStart(6, ' ') + ' ' }));
	let text = '';
	let cells = to - from;
	let at = recordAt(view.records, from);
	let run = null;
	let runRole = '';
	let runFrom = 0;
	const close = (last) => {
		if (run === null)
			return;
		run.title = runFrom === last ? `offset ${last}: ${ROLE_NAMES[runRole]}`
		    : `offsets ${runFrom} to ${last}: ${ROLE_NAMES[runRole]}`;
		row.append(run, ' ');
		run = null;
	};
	for (let p = from; p < to; p++) {
		while (at + 1 < view.records.length && view.records[at + 1].offset <= p)
			at++;
		const r = view.records[at];
		const b = view.stream[p];
		text += b >= 0x20 && b < 0x7F ? String.fromCharCode(b) : '.';
		if (p === fault) {
			close(p - 1);
			row.append(Object.assign(document.createElement('span'), {
				className: 'b-fault', id: 'fault-byte', textContent: hex(b, 2),
				title: `offset ${p}: ${view.fault.message}`,
			}), ' ');
			continue;
		}
		const role = (fault >= 0 && p > fault) || p - r.offset >= r.size ? 'unread' : byteRole(r, p - r.offset);
		if (run !== null && role === runRole) {
			run.textContent += ` ${hex(b, 2)}`;
			continue;
		}
		close(p - 1);
		run = Object.assign(document.createElement('span'), { className: `b-${role}`, textContent: hex(b, 2) });
		runRole = role;
		runFrom = p;
	}
	close(to - 1);
	if (fault === view.stream.length && from <= fault && fault < from + perRow) {
		row.append(Object.assign(document.createElement('span'), {
			className: 'b-missing', id: 'fault-byte', textContent: '^^',
			title: `offset ${fault}: ${view.fault.message}`,
		}), ' ');
		cells++;
	}
	if (withText)
		row.append(' '.repeat(3 * Math.max(0, perRow - cells)),
		    Object.assign(document.createElement('span'), { className: 'text', textContent: text }));
	return row;
}

const records = $('records');
const dump = $('dump');
const dumpHost = $('dump-rows');
const recordRows = new Rows(records, $('records-rows'), () => {
	const tr = document.createElement('tr');
	tr.className = 'spacer';
	tr.append(Object.assign(document.createElement('td'), { colSpan: 5 }));
	return tr;
}, drawRecord, () => {
	const tr = document.createElement('tr');
	tr.append(cell('header', 'th'), cell('0'), cell('0000'), cell('FF'), cell('00'));
	return tr;
});
const dumpRows = new Rows(dump, dumpHost, () => document.createElement('div'), drawDumpRow, dumpProbe);
// A new width of row keeps in sight what was: the fault's byte where it
// was in sight, else the byte at the top.
new ResizeObserver(() => {
	const before = perRow;
	measureDump();
	if (!fitDump() || view === null)
		return;
	const fault = view.fault === null ? -1 : view.fault.position;
	if (fault >= 0 && dumpRows.inSight(Math.floor(fault / before)))
		dumpRows.resize(dumpRowCount(), Math.floor(fault / perRow), true);
	else
		dumpRows.resize(dumpRowCount(), Math.floor(Math.floor(dumpRows.at) * before / perRow), false);
}).observe(dump);

function dumpRowCount() {
	const bytes = view.stream.length + (view.fault !== null && view.fault.position === view.stream.length ? 1 : 0);
	return Math.max(1, Math.ceil(bytes / perRow));
}

function showView(read, title, about) {
	view = read;
	$('view-title').textContent = title;
	$('view-about').textContent = about;
	recordRows.reset(view.records.length);
	dumpRows.reset(dumpRowCount());
	if (view.fault !== null)
		showFault();
}

// Nothing in view, and why.
function clearView(about) {
	view = null;
	$('view-title').textContent = 'Records';
	$('view-about').textContent = about;
	recordRows.reset(0);
	dumpRows.reset(0);
}

function showFault() {
	recordRows.show(view.records.length - 1);
	dumpRows.show(Math.floor(view.fault.position / perRow));
}

// --- Files in ------------------------------------------------------------

// The bytes of a file, or null where it cannot be read (it went away,
// or changed on disk since it was chosen).
async function readFile(file) {
	probe.reading(1);
	try {
		return new Uint8Array(await file.arrayBuffer());
	} catch {
		return null;
	} finally {
		probe.reading(-1);
	}
}

// A drop on a panel's area is a choice of its file, which its chooser
// then shows; anywhere else, a dropped file is not opened in place of
// the page.
function takeDrops(area, input, take) {
	area.addEventListener('dragover', (e) => {
		e.preventDefault();
		e.dataTransfer.dropEffect = 'copy';
		area.classList.add('over');
	});
	area.addEventListener('dragleave', () => area.classList.remove('over'));
	area.addEventListener('drop', (e) => {
		e.preventDefault();
		e.stopPropagation();
		area.classList.remove('over');
		if (e.dataTransfer.files.length === 0)
			return;
		const file = e.dataTransfer.files[0];
		const files = new DataTransfer();
		files.items.add(file);
		input.files = files.files;
		take(file);
	});
}
for (const type of ['dragover', 'drop'])
	window.addEventListener(type, (e) => e.preventDefault());

function nameWith(name, extension) {
	const stem = name.replace(/\.[^.]*$/, '');
	return (stem || 'image') + extension;
}

// What each download button saves, if anything.
const offers = new Map();

function offerDownload(button, why, bytes, name, reason, bad = false) {
	button.disabled = bytes === null;
	why.textContent = bytes === null ? reason : `Saves ${name}, ${plural(bytes.length, 'byte', 'bytes')}.`;
	why.classList.toggle('bad', bytes === null && bad);
	offers.set(button, bytes === null ? null : { bytes, name });
	if (button.id === 'pack-download')
		offerSend($('pack-send'), bytes, name);
}

// Chromium starts at most ten downloads of a page within a second of
// the first of them, and drops the others without a word. So that each
// press saves its file, a download waits until the tenth before it is
// over a second old: past ten presses in a second, and a second at most.
const BURST_DOWNLOADS = 10;
const BURST_MS = 1000;
// When the last ten downloads started, oldest first; those waiting.
const lastDownloads = [];
const toSave = [];

function download(button) {
	const offer = offers.get(button);
	if (!offer)
		return;
	toSave.push(offer);
	if (toSave.length === 1)
		saveWaiting();
}

function saveWaiting() {
	// Each time is taken after its download started, so never before the
	// browser's own; the 5 ms cover the rounding of performance.now().
	const wait = lastDownloads.length < BURST_DOWNLOADS ? 0 : lastDownloads[0] + BURST_MS + 5 - performance.now();
	if (wait > 0) {
		setTimeout(saveWaiting, wait);
		return;
	}
	const { bytes, name } = toSave.shift();
	save(bytes, name);
	lastDownloads.push(performance.now());
	if (lastDownloads.length > BURST_DOWNLOADS)
		lastDownloads.shift();
	if (toSave.length > 0)
		saveWaiting();
}

function save(bytes, name) {
	const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
	const a = Object.assign(document.createElement('a'), { href: url, download: name });
	document.body.append(a);
	a.click();
	a.remove();
	setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// --- Memory image to record image ----------------------------------------

// The memory image chosen: its name and, once read, its bytes (null
// where it could not be read). Each choice is numbered, so that a read
// that ends after a later choice is dropped.
const pack = { choice: 0, file: null, bytes: null, reading: false };

function addressNote(reading, text) {
	const note = $('pack-address-note');
	note.className = 'note';
	if (text.trim() === '') {
		note.textContent = 'Hexadecimal, as recpack reads it: C000, $C000, &C000 or 0xC000.';
		return;
	}
	if (!reading.hasDigit) {
		note.className = 'note bad';
		note.textContent = `"${text}" has no hex digit: type the address in hex, as C000 or $C000` +
		    ' (recpack would take it for 0000).';
		return;
	}
	const address = hex(reading.address, 4);
	const notes = [];
	if (reading.tooLarge)
		notes.push('more than 16 hex digits: recpack reads that as all ones, and writes its low 16 bits');
	else if (reading.negative)
		notes.push('a negative value: recpack writes the low 16 bits of its two\'s complement');
	else if (reading.wide)
		notes.push('wider than 16 bits: recpack writes only the low 16 bits, the other digits are dropped');
	if (reading.rest !== '')
		notes.push(`recpack stops reading at "${reading.rest}"`);
	note.textContent = `Writes ${address}` + (notes.length ? `: ${notes.join('; ')}.` : '.');
	note.classList.toggle('warn', notes.length > 0);
}

// Says what the status says, a warning (what recpack would do that the
// person may not expect) apart from it.
function showStatus(status, text, warnings, bad = false) {
	status.textContent = text;
	status.classList.toggle('bad', bad);
	const list = $(`${status.id}-warnings`);
	list.replaceChildren(...warnings.map((w) => Object.assign(document.createElement('li'), { textContent: w })));
	list.hidden = warnings.length === 0;
}

function convertPack() {
	const text = $('pack-address').value;
	const reading = readStartAddress(text);
	addressNote(reading, text);
	const status = $('pack-status');
	const button = $('pack-download');
	const why = $('pack-why');
	if (pack.file === null || pack.reading) {
		showStatus(status, pack.file === null ? '' : `Reading ${pack.file}…`, []);
		offerDownload(button, why, null, '', pack.file === null ? 'Choose a memory image first.'
		    : `Reading ${pack.file}: nothing to save until it is read.`);
		// No records of an earlier file stay in view under the new name.
		if (pack.file !== null)
			clearView(`Reading ${pack.file}…`);
		return;
	}
	if (pack.bytes === null) {
		// As recpack says it.
		showStatus(status, `cannot read ${pack.file}`, [], true);
		offerDownload(button, why, null, '', `No download: ${pack.file} could not be read. ` +
		    'Choose it again, or another file.', true);
		clearView(`No records: ${pack.file} could not be read.`);
		return;
	}
	const whole = pack.bytes;
	const image = whole.subarray(0, IMAGE_CAPACITY);
	const start = reading.address;
	// The addresses only once there is one to show.
	let info = `${pack.file}: ${plural(image.length, 'byte', 'bytes')}`;
	if (image.length > 0 && reading.hasDigit)
		info += `, to ${hex(start, 4)}–${hex((start + image.length - 1) & 0xFFFF, 4)}`;
	const warnings = [];
	if (whole.length > IMAGE_CAPACITY)
		warnings.push(`It is ${count(whole.length)} bytes long: only its first 65,536 are converted, as recpack does, and the last ${count(whole.length - IMAGE_CAPACITY)} are left out.`);
	if (reading.hasDigit && start + image.length > 0x10000)
		warnings.push(`The image runs past FFFF: its last ${plural(start + image.length - 0x10000, 'byte goes', 'bytes go')} to 0000 on.`);
	showStatus(status, `${info}.`, warnings);
	if (!reading.hasDigit) {
		offerDownload(button, why, null, '', text.trim() === ''
		    ? 'Type the start address to get the record image.'
		    : 'No download: the start address has no hex digit.', text.trim() !== '');
		clearView(text.trim() === '' ? 'No record image yet: type the start address.'
		    : 'No record image: the start address has no hex digit yet.');
		return;
	}
	const records = encode(start, image);
	const name = nameWith(pack.file, '.rec');
	offerDownload(button, why, records, name, '');
	const read = readRecords(records);
	const dataRecords = read.records.filter((r) => r.kind === 'data').length;
	showView(read, `Records of ${name}`,
	    `The record image recpack writes for ${pack.file} at ${hex(start, 4)}: ` +
	    `${plural(records.length, 'byte', 'bytes')}, ${plural(dataRecords, 'data record', 'data records')}.`);
}

// A choice of memory image, or of none (a chooser left empty).
async function choosePack(file) {
	const started = performance.now();
	const choice = ++pack.choice;
	Object.assign(pack, { file: file?.name ?? null, bytes: null, reading: file !== undefined });
	convertPack();
	if (file === undefined) {
		clearView('Choose a memory image or a record image: its records and its bytes show here.');
		probe.drawn(started);
		return;
	}
	const bytes = await readFile(file);
	if (choice !== pack.choice)
		return;
	Object.assign(pack, { bytes, reading: false });
	convertPack();
	probe.drawn(started);
}

// --- Record image to memory image ----------------------------------------

const unpack = { choice: 0 };

// What a fault means, where its words alone may not tell.
function faultMeaning(fault, stream) {
	switch (fault.fault) {
	case 'EMPTY_INPUT':
		return 'The file is empty: there is nothing to check.';
	case 'TEXT_HEX':
		return 'This file is text, lines of hex digits, which recunpack does not read: a record image is ' +
		    'binary, the bytes recpack writes. To make one, choose the memory image under Memory image to ' +
		    'record image.';
	case 'NOT_RECORD_IMAGE':
		return `A record image begins with the byte 3A, this file with ${hex(stream[0], 2)}. If it is a ` +
		    'memory image (a program or ROM image), choose it under Memory image to record image.';
	default:
		return '';
	}
}

// The record image side: nothing chosen, reading, the read failed, or
// what was read.
function showUnpack(state) {
	const summary = $('unpack-summary');
	const fault = $('unpack-fault');
	const button = $('unpack-download');
	const why = $('unpack-why');
	summary.hidden = !(state.read && state.read.fault === null);
	fault.hidden = true;
	$('unpack-show-fault').hidden = false;
	$('unpack-fault-meaning').hidden = true;
	offerSend($('unpack-send'), state.read?.fault === null ? state.read.stream : null, state.file?.name);
	if (state.file === undefined) {
		offerDownload(button, why, null, '', 'Choose a record image first.');
		return;
	}
	if (state.read === undefined) {
		offerDownload(button, why, null, '', `Reading ${state.file.name}: nothing to save until it is read.`);
		clearView(`Reading ${state.file.name}…`);
		return;
	}
	const { read, file } = state;
	if (read === null) {
		$('unpack-fault-text').textContent = `cannot read ${file.name}`;
		$('unpack-show-fault').hidden = true;
		fault.hidden = false;
		offerDownload(button, why, null, '', `No download: ${file.name} could not be read. ` +
		    'Choose it again, or another file.', true);
		clearView(`No records: ${file.name} could not be read.`);
		return;
	}
	const dataRecords = read.records.filter((r) => r.kind === 'data' && !r.fault).length;
	if (read.fault === null) {
		summary.textContent = `start-address ${hex(read.startAddress, 4)}\nlength ${read.image.length}\n` +
		    `data-records ${dataRecords}\n`;
		offerDownload(button, why, read.image, nameWith(file.name, '.bin'), '');
		showView(read, `Records of ${file.name}`,
		    `A whole record image: ${plural(read.image.length, 'byte', 'bytes')} for ${hex(read.startAddress, 4)} on, in ${plural(dataRecords, 'data record', 'data records')}.`);
		return;
	}
	$('unpack-fault-text').textContent = `${file.name}: ${read.fault.message}`;
	const meaning = faultMeaning(read.fault, read.stream);
	$('unpack-fault-meaning').textContent = meaning;
	$('unpack-fault-meaning').hidden = meaning === '';
	fault.hidden = false;
	const notOne = ['EMPTY_INPUT', 'NOT_RECORD_IMAGE', 'TEXT_HEX'].includes(read.fault.fault);
	offerDownload(button, why, null, '', notOne ? `No download: ${file.name} is not a record image.`
	    : 'No download: the record image is damaged, and its memory image cannot be trusted.', true);
	const where = read.fault.position < read.stream.length
	    ? `the byte at offset ${read.fault.position} is marked`
	    : `it ends at offset ${read.stream.length}, marked ^^`;
	showView(read, `Records of ${file.name}`,
	    `${plural(dataRecords, 'data record', 'data records')} checked before the fault; ${where}.`);
}

// A choice of record image, or of none.
async function chooseUnpack(file) {
	const started = performance.now();
	const choice = ++unpack.choice;
	showUnpack({ file });
	if (file === undefined) {
		clearView('Choose a memory image or a record image: its records and its bytes show here.');
		probe.drawn(started);
		return;
	}
	const stream = await readFile(file);
	if (choice !== unpack.choice)
		return;
	showUnpack({ file, read: stream === null ? null : readRecords(stream) });
	probe.drawn(started);
}

// --- Sending to a device ---------------------------------------------------

// The record image down a serial port the person picks, where the
// browser has Web Serial, paced and answered as recsend does, in its
// words. recsend's profiles: the pause after each record, in us, and why.
const serial = navigator.serial;
const PROFILES = {
	'line-rate': [0, 'No pauses: for a loader that keeps up with the line, as the project\'s own does.'],
	'per-record': [50000, '50 ms after each record: for a loader that writes each one to an EEPROM before it reads on.'],
};
const sendOffers = new Map();
const sending = { offer: null, run: null, ports: [] };

function offerSend(button, bytes, name) {
	button.hidden = !serial;
	button.disabled = !bytes;
	sendOffers.set(button, bytes && { bytes, name });
}

function portName(port, i) {
	const { usbVendorId: v, usbProductId: p } = port.getInfo();
	return v === undefined ? `Port ${i + 1}` : `USB ${hex(v, 4)}:${hex(p, 4)}`;
}

// The ports this page may use, the one chosen kept chosen.
async function listPorts(chosen) {
	const select = $('send-port');
	chosen ??= sending.ports[select.value];
	sending.ports = await serial.getPorts();
	select.replaceChildren(...sending.ports.map((p, i) => new Option(portName(p, i), i)),
	    new Option('Another port (the browser asks)', 'new'));
	const at = sending.ports.indexOf(chosen);
	select.value = at >= 0 ? at : sending.ports.length ? 0 : 'new';
}

class Failure extends Error {}

// At least us microseconds: a timer may end a little early, so the clock
// has the last word.
async function pause(us, step) {
	const until = performance.now() + us / 1000;
	for (let left = us / 1000; left > 0; left = until - performance.now())
		await step(new Promise((r) => setTimeout(r, Math.ceil(left))));
}

// Every byte the loader says, as it comes.
function readAnswers(reader) {
	const a = { bytes: [], at: 0, wake: null, error: null };
	(async () => {
		for (let r = await reader.read(); !r.done; r = await reader.read()) {
			a.bytes.push(...r.value);
			a.wake?.();
		}
	})().catch((e) => {
		a.error = e;
		a.wake?.();
	});
	return a;
}

// ACK (06) goes on, NAK (15) or silence ends the send; any other byte is
// passed over.
async function awaitAnswer(a, offset, timeout, step) {
	const deadline = performance.now() + timeout;
	for (;;) {
		while (a.at < a.bytes.length) {
			const byte = a.bytes[a.at++];
			if (byte === 6)
				return;
			if (byte === 0x15)
				throw new Failure(`the loader refused (NAK) the record at offset ${offset}`);
		}
		if (a.error)
			throw new Failure(`cannot read: ${a.error.message}`);
		const left = deadline - performance.now();
		if (left <= 0)
			throw new Failure(`no answer to the record at offset ${offset} in ${timeout} ms`);
		await step(new Promise((r) => setTimeout(a.wake = r, left)));
	}
}

// The image whole, a record at a time. A pause begins once the bytes
// before it have left, and the port is closed only then too: Chromium
// flushes a port as it closes it, and its writer's close does not always
// wait for the line, so the page keeps its own account of when the last
// byte it wrote can have left (10 bits a byte at the rate, from when the
// line was last idle), with a few milliseconds more for an adapter's
// buffers. Cancel drops what is still queued and closes the port at once.
async function transfer(port, image, o, run, shown) {
	const step = (p) => Promise.race([p, run.stopped]);
	let lineFree = 0;
	const sent = (n) => { lineFree = Math.max(lineFree, performance.now()) + n * 10000 / o.baud; };
	const lineLeft = () => pause(Math.max(0, lineFree - performance.now()) * 1000 + 20000, step);
	const fail = (words) => (e) => {
		throw e === run.reason ? e : new Failure(`${words}: ${e.message}`);
	};
	let writer = null;
	let reader = null;
	try {
		await step(port.open({ baudRate: o.baud, flowControl: o.rtscts ? 'hardware' : 'none' })).catch(fail('cannot open'));
		run.open = true;
		writer = port.writable.getWriter();
		const answers = o.ack && readAnswers(reader = port.readable.getReader());
		for (let at = 0; at < image.length;) {
			// The header, a data record, or the end record (no pause after it).
			const length = at ? image[at + 1] : 1;
			const size = at ? length + 3 : 4;
			sent(size);
			await step(writer.write(image.subarray(at, at + size))).catch(fail('cannot write'));
			if (length && o.pause) {
				await step(writer.close()).catch(fail('cannot write'));
				writer.releaseLock();
				writer = port.writable.getWriter();
				await lineLeft();
				await pause(o.pause, step);
			}
			if (at && length && answers)
				await awaitAnswer(answers, at, o.timeout, step);
			shown(at + size, at && length > 0);
			at += size;
		}
		await step(writer.close()).catch(fail('cannot write'));
		writer = null;
		await lineLeft();
	} finally {
		await writer?.abort().catch(() => {});
		writer?.releaseLock();
		await reader?.cancel().catch(() => {});
		reader?.releaseLock();
		if (run.open)
			await port.close().then(() => { run.open = false; }, () => {});
	}
}

function sayAboutSend(text, bad = false) {
	$('send-status').textContent = text;
	$('send-status').classList.toggle('bad', bad);
}

function sendRunning(on) {
	for (const el of $('send').querySelectorAll('select, input, button'))
		el.disabled = on !== (el.id === 'send-cancel');
}

async function startSend() {
	const timeout = $('send-timeout').value.trim();
	if (!/^\d+$/.test(timeout) || timeout > 36e5)
		return sayAboutSend('The wait for an answer is a whole number of ms, from 0 to 3,600,000.', true);
	const o = { baud: Number($('send-baud').value), pause: PROFILES[$('send-profile').value][0],
		ack: $('send-ack').checked, rtscts: $('send-rtscts').checked, timeout: Number(timeout) };
	let port = sending.ports[$('send-port').value];
	if (!port) {
		port = await serial.requestPort().catch(() => null);
		if (!port)
			return sayAboutSend('No port was chosen: nothing was sent.');
		await listPorts(port);
	}
	const image = sending.offer.bytes.slice();
	const name = portName(port, sending.ports.indexOf(port));
	const records = readRecords(image).records.filter((r) => r.kind === 'data').length;
	const run = { open: false, reason: new Failure() };
	run.stopped = new Promise((_, reject) => { run.cancel = () => reject(run.reason); });
	run.stopped.catch(() => {});
	sending.run = run;
	sendRunning(true);
	const bar = $('send-progress');
	bar.max = image.length;
	bar.value = 0;
	const started = performance.now();
	let last = 0;
	let done = 0;
	// As recsend's progress line: at most five times a second, and at the end.
	const shown = (bytes, data) => {
		done += data;
		bar.value = bytes;
		const now = performance.now();
		if (now - last < 200 && bytes < image.length)
			return;
		last = now;
		const rate = now - started > 50 ? bytes * 1000 / (now - started) : o.baud / 10;
		const left = Math.round((image.length - bytes) / rate);
		sayAboutSend(`${count(bytes)}/${count(image.length)} bytes, ${done}/${records} records, ` +
		    `${count(Math.round(rate))} bytes/s, ${Math.floor(left / 60)}:${String(left % 60).padStart(2, '0')} left`);
	};
	sayAboutSend(`Opening ${name}…`);
	try {
		await transfer(port, image, o, run, shown);
		sayAboutSend(`Sent ${plural(image.length, 'byte', 'bytes')}, ${plural(records, 'data record', 'data records')}, ` +
		    `to ${name} in ${((performance.now() - started) / 1000).toFixed(1)} s.`);
	} catch (e) {
		const closed = run.open ? 'The port could not be closed.' : 'The port is closed.';
		sayAboutSend(e === run.reason ? `Cancelled after ${count(bar.value)} of ${plural(image.length, 'byte', 'bytes')}. ${closed}`
		    : `${name}: ${e instanceof Failure ? e.message : e}. ${closed}`, true);
	}
	sending.run = null;
	sendRunning(false);
}

async function openSend(button) {
	sending.offer = sendOffers.get(button);
	$('send-what').textContent = `${sending.offer.name}, ${plural(sending.offer.bytes.length, 'byte', 'bytes')}, ` +
	    'to the loader waiting at the other end of a serial port.';
	sayAboutSend('');
	$('send-progress').value = 0;
	await listPorts();
	$('send').showModal();
}

if (serial) {
	$('send-baud').append(...[300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400,
		460800, 500000, 576000, 921600].map((r) => new Option(count(r), r, false, r === 115200)));
	const profile = () => { $('send-note').textContent = PROFILES[$('send-profile').value][1]; };
	profile();
	$('send-profile').addEventListener('change', profile);
	for (const id of ['pack-send', 'unpack-send'])
		$(id).addEventListener('click', (e) => openSend(e.currentTarget));
	$('send-start').addEventListener('click', startSend);
	$('send-cancel').addEventListener('click', () => sending.run?.cancel());
	$('send-close').addEventListener('click', () => $('send').close());
	// Escape stops a send, and leaves what it says in sight.
	$('send').addEventListener('cancel', (e) => {
		if (sending.run) {
			e.preventDefault();
			sending.run.cancel();
		}
	});
	for (const type of ['connect', 'disconnect'])
		serial.addEventListener(type, () => listPorts());
}

// --- What the page tells whoever drives it ------------------------------

// For the page's suites and bench/run, which drive the page from outside
// and must know when it has done what they asked: on <body>, data-ready
// once the page can be used, data-reading the files being read,
// data-conversions the changes drawn so far, data-last-conversion-ms how
// long the last took to its next frame, and data-address the address it
// was drawn for; window.recpack, the library (and the page's reading of
// records), for them and for the console.
const probe = {
	reading(change) {
		document.body.dataset.reading = String(Number(document.body.dataset.reading ?? 0) + change);
	},
	drawn(started) {
		requestAnimationFrame(() => {
			const data = document.body.dataset;
			data.lastConversionMs = (performance.now() - started).toFixed(2);
			data.conversions = String(Number(data.conversions ?? 0) + 1);
			data.address = $('pack-address').value;
		});
	},
	ready() {
		window.recpack = { encode, decode, Decoder, readStartAddress, readRecords, version };
		document.body.dataset.ready = 'true';
		performance.mark('recpack-ready');
	},
};

// --- Wiring ---------------------------------------------------------------

// A chooser left with no file (its dialog cancelled, where that empties
// it) is a choice of none.
$('pack-file').addEventListener('change', (e) => choosePack(e.target.files[0]));
$('pack-address').addEventListener('input', () => {
	const started = performance.now();
	convertPack();
	probe.drawn(started);
});
$('unpack-file').addEventListener('change', (e) => chooseUnpack(e.target.files[0]));
takeDrops($('pack-drop'), $('pack-file'), choosePack);
takeDrops($('unpack-drop'), $('unpack-file'), chooseUnpack);
$('pack-download').addEventListener('click', (e) => download(e.currentTarget));
$('unpack-download').addEventListener('click', (e) => download(e.currentTarget));
$('unpack-show-fault').addEventListener('click', () => {
	if (view !== null && view.fault !== null) {
		showFault();
		dump.focus();
	}
});

// Measured now, while nothing else waits on the layout.
measureDump();
fitDump();
recordRows.measure();
dumpRows.measure();
probe.ready();
