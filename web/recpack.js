// recpack: memory images to record images and back, with librecpack
// compiled to WebAssembly and inlined here, so that node, bundlers and
// browsers (from file:// too) load it the same way: no fetch, no import.
// The conversion is all the library's; this script moves bytes.

const MODULE = '@RECPACK_WASM_BASE64@';

export const version = '@PROJECT_VERSION@';

/** Bytes in the largest memory image. */
export const IMAGE_CAPACITY = 65536;

// recpack_event_kind and recpack_fault, in the library's order.
const NEED_INPUT = 0;
const ADDRESS = 1;
const PAYLOAD = 2;
const CHECKED = 3;
const COMPLETE = 4;
const FAULT = 5;
const FAULT_NAMES = [
	'NO_FAULT', 'EMPTY_INPUT', 'NOT_RECORD_IMAGE', 'BAD_HEADER_CHECKSUM', 'BAD_RECORD_MARK',
	'BAD_CHECKSUM', 'CUT_SHORT', 'MISSING_END_RECORD', 'BAD_END_RECORD', 'DATA_AFTER_END',
	'OVER_CAPACITY', 'OUTSIDE_WINDOW', 'TEXT_HEX',
];
// The faults whose expected and found checksum recunpack prints, and
// those for which the library tells the byte it found.
const WITH_CHECKSUMS = new Set(['BAD_HEADER_CHECKSUM', 'BAD_CHECKSUM']);
const WITH_EXPECTED = new Set([...WITH_CHECKSUMS, 'TEXT_HEX']);
const WITH_FOUND = new Set([...WITH_EXPECTED, 'NOT_RECORD_IMAGE', 'BAD_RECORD_MARK', 'BAD_END_RECORD']);

// The words of the module's event, in the order of its enum event_word.
const EV_OFFSET = 0;
const EV_COUNT = 1;
const EV_USED = 2;
const EV_ADDRESS = 3;
const EV_LENGTH = 4;
const EV_FAULT = 5;
const EV_EXPECTED = 6;
const EV_FOUND = 7;
const EV_PAYLOAD = 8;

function moduleBytes() {
	const text = atob(MODULE);
	const bytes = new Uint8Array(text.length);
	for (let i = 0; i < text.length; i++)
		bytes[i] = text.charCodeAt(i);
	return bytes;
}

// A few KiB, compiled at once: synchronously, so that loading the
// package or the page is all it takes. The memory never grows, so the
// views on it stay valid.
const wasm = new WebAssembly.Instance(new WebAssembly.Module(moduleBytes()), {}).exports;
const memory = new Uint8Array(wasm.memory.buffer);
const INPUT = wasm.input();
const OUTPUT = wasm.output();
const STATE = wasm.state();
const STATE_SIZE = wasm.state_size();
const event = new Uint32Array(wasm.memory.buffer, wasm.event(), EV_PAYLOAD + 1);

const faultTexts = FAULT_NAMES.map((_, fault) => {
	let at = wasm.fault_text(fault);
	let text = '';
	while (memory[at] !== 0)
		text += String.fromCharCode(memory[at++]);
	return text;
});

function hex2(value) {
	return value.toString(16).toUpperCase().padStart(2, '0');
}

function asBytes(data, what) {
	if (data instanceof Uint8Array)
		return data;
	if (data instanceof ArrayBuffer)
		return new Uint8Array(data);
	if (ArrayBuffer.isView(data))
		return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
	throw new TypeError(`${what}: a Uint8Array, an ArrayBuffer or a view of one, not ${typeof data}`);
}

/**
 * What is wrong with a record image, in recunpack's words: `message` is
 * what recunpack prints after its `recunpack: NAME: `.
 */
export class RecordImageError extends Error {
	constructor(fault, offset, position, expected, found, address) {
		const text = faultTexts[FAULT_NAMES.indexOf(fault)];
		let message = fault === 'EMPTY_INPUT' ? text : `${text} at offset ${offset}`;
		if (WITH_CHECKSUMS.has(fault))
			message += ` (expected ${hex2(expected)}, found ${hex2(found)})`;
		super(message);
		this.name = 'RecordImageError';
		/** The fault's name: 'BAD_CHECKSUM', ... */
		this.fault = fault;
		/** The library's text for it: 'bad checksum'. */
		this.text = text;
		/** Offset of the record where it was found. */
		this.offset = offset;
		/** Offset in the stream of the byte where it was found; the
		 * stream's length where a byte was missing. */
		this.position = position;
		if (WITH_EXPECTED.has(fault))
			this.expected = expected;
		if (WITH_FOUND.has(fault))
			this.found = found;
		/** OUTSIDE_WINDOW: the first address of the record outside. */
		if (fault === 'OUTSIDE_WINDOW')
			this.address = address;
	}
}

function faultError(position) {
	return new RecordImageError(FAULT_NAMES[event[EV_FAULT]], event[EV_OFFSET], position,
	    event[EV_EXPECTED], event[EV_FOUND], event[EV_ADDRESS]);
}

// Starts the module's decoder, in the window of the options if any.
function begin(checkFirst, options) {
	wasm.begin(checkFirst ? 1 : 0);
	const window = options.window;
	if (window === undefined)
		return;
	for (const end of ['first', 'last']) {
		const value = window?.[end];
		if (!Number.isInteger(value) || value < 0 || value > 0xFFFF)
			throw new RangeError(`window.${end} ${value}: an integer from 0 to 0xFFFF`);
	}
	wasm.window(window.first, window.last);
}

/**
 * The record image of a memory image of at most 65,536 bytes for the
 * start address (0 to 0xFFFF), as recpack writes it.
 */
export function encode(startAddress, bytes) {
	if (!Number.isInteger(startAddress) || startAddress < 0 || startAddress > 0xFFFF)
		throw new RangeError(`start address ${startAddress}: an integer from 0 to 0xFFFF`);
	const image = asBytes(bytes, 'memory image');
	if (image.length > IMAGE_CAPACITY)
		throw new RangeError(`memory image of ${image.length} bytes: at most ${IMAGE_CAPACITY}`);
	memory.set(image, INPUT);
	const size = wasm.encode(startAddress, image.length);
	return memory.slice(OUTPUT, OUTPUT + size);
}

/**
 * Checks a whole record image and gives back its memory image, or
 * throws the RecordImageError of its first fault. With a window, every
 * byte must go to an address from window.first to window.last (past
 * FFFF and round to 0 where last is below first).
 */
export function decode(recordImage, options = {}) {
	const stream = asBytes(recordImage, 'record image');
	const image = new Uint8Array(IMAGE_CAPACITY);
	let startAddress = 0;
	let count = 0;
	begin(false, options);
	for (let at = 0; at < stream.length; at += IMAGE_CAPACITY) {
		const size = Math.min(stream.length - at, IMAGE_CAPACITY);
		memory.set(stream.subarray(at, at + size), INPUT);
		for (let done = 0; done < size;) {
			const kind = wasm.decode(done, size - done);
			done += event[EV_USED];
			if (kind === ADDRESS) {
				startAddress = event[EV_ADDRESS];
			} else if (kind === PAYLOAD) {
				const from = event[EV_PAYLOAD];
				image.set(memory.subarray(from, from + event[EV_LENGTH]), count);
				count += event[EV_LENGTH];
			} else if (kind === FAULT) {
				throw faultError(at + done - 1);
			}
		}
	}
	if (wasm.finish() === FAULT)
		throw faultError(stream.length);
	return { startAddress, image: image.slice(0, count) };
}

/**
 * The library's push decoder, for a record image that arrives in
 * pieces: push() each piece as it comes, then finish() at the end of the
 * input. Each call gives the events of the bytes it took.
 *
 * With checkFirst (the default), each record's payload is checked
 * before it is handed over, whole, in its 'checked' event. Without, it
 * comes in 'payload' events as it arrives, and a 'checked' event follows
 * once its checksum held. A window is as for decode().
 */
export class Decoder {
	#state = new Uint8Array(STATE_SIZE);
	#position = 0;
	#checkFirst;
	#fault = null;

	constructor(options = {}) {
		this.#checkFirst = options.checkFirst ?? true;
		begin(this.#checkFirst, options);
		this.#state.set(memory.subarray(STATE, STATE + STATE_SIZE));
	}

	/** Stream bytes taken so far. */
	get position() {
		return this.#position;
	}

	/** Feeds the next piece of the record image. */
	push(chunk) {
		const bytes = asBytes(chunk, 'record image');
		if (this.#fault !== null)
			return [this.#fault];
		const events = [];
		memory.set(this.#state, STATE);
		for (let at = 0; at < bytes.length && this.#fault === null; at += IMAGE_CAPACITY) {
			const size = Math.min(bytes.length - at, IMAGE_CAPACITY);
			memory.set(bytes.subarray(at, at + size), INPUT);
			for (let done = 0; done < size && this.#fault === null;) {
				const kind = wasm.decode(done, size - done);
				done += event[EV_USED];
				this.#position += event[EV_USED];
				if (kind !== NEED_INPUT)
					events.push(this.#told(kind, this.#position - 1));
			}
		}
		this.#state.set(memory.subarray(STATE, STATE + STATE_SIZE));
		return events;
	}

	/** Says that the input has ended: a 'complete' event after the end
	 * record, else the fault of an image that stopped short. */
	finish() {
		if (this.#fault !== null)
			return [this.#fault];
		memory.set(this.#state, STATE);
		const told = this.#told(wasm.finish(), this.#position);
		this.#state.set(memory.subarray(STATE, STATE + STATE_SIZE));
		return [told];
	}

	#told(kind, position) {
		const offset = event[EV_OFFSET];
		const address = event[EV_ADDRESS];
		const from = event[EV_PAYLOAD];
		switch (kind) {
		case ADDRESS:
			return { type: 'address', offset, address };
		case PAYLOAD:
			return {
				type: 'payload', offset, address,
				bytes: memory.slice(from, from + event[EV_LENGTH]),
			};
		case CHECKED:
			if (this.#checkFirst) {
				return {
					type: 'checked', offset, address, length: event[EV_LENGTH],
					bytes: memory.slice(from, from + event[EV_LENGTH]),
				};
			}
			return { type: 'checked', offset, address, length: event[EV_LENGTH] };
		case COMPLETE:
			return { type: 'complete', offset, address, count: event[EV_COUNT] };
		default:
			this.#fault = { type: 'fault', offset, error: faultError(position) };
			return this.#fault;
		}
	}
}

const SPACE = ' \t\n\v\f\r';
const HEX = /^[0-9A-Fa-f]$/;

// strtoull(text, &end, 16) as the C library reads it: white space, a
// sign, a 0x prefix, then hex digits up to the first other character.
function readHex(text) {
	let at = 0;
	while (at < text.length && SPACE.includes(text[at]))
		at++;
	const negative = text[at] === '-';
	if (text[at] === '-' || text[at] === '+')
		at++;
	if (text[at] === '0' && (text[at + 1] === 'x' || text[at + 1] === 'X') &&
	    HEX.test(text[at + 2] ?? ''))
		at += 2;
	const first = at;
	while (at < text.length && HEX.test(text[at]))
		at++;
	return { negative, digits: text.slice(first, at), rest: text.slice(at) };
}

/**
 * The start address recpack writes for its first argument, read as it
 * reads it: what the C library's strtoull reads in base 16 (leading
 * white space, a sign, a 0x prefix, hex digits up to the first other
 * character; past 16 digits, all ones), after a `$` or `&` that comes
 * first, and then the low 16 bits of that.
 */
export function readStartAddress(text) {
	const blank = text.length - text.replace(/^[ \t\n\v\f\r]+/, '').length;
	const prefix = text[blank] === '$' || text[blank] === '&' ? text[blank] : '';
	const { negative, digits, rest } = readHex(prefix ? text.slice(blank + 1) : text);
	const significant = digits.replace(/^0+/, '');
	// More than 16 digits do not fit 64 bits: strtoull gives all ones,
	// whatever the sign.
	const tooLarge = significant.length > 16;
	let address = tooLarge ? 0xFFFF : parseInt(significant.slice(-4) || '0', 16);
	if (negative && !tooLarge)
		address = (0x10000 - address) & 0xFFFF;
	return {
		address,
		hasDigit: digits.length > 0,
		prefix,
		negative: negative && significant.length > 0,
		tooLarge,
		// The value does not fit 16 bits: its high bits are dropped.
		wide: tooLarge || significant.length > 4 || (negative && significant.length > 0),
		rest,
	};
}
