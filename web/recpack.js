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

// What a value is, for an error: 'null', 'a number', 'Uint16Array'.
function typeName(value) {
	if (value === null || value === undefined)
		return String(value);
	if (typeof value !== 'object')
		return `a ${typeof value}`;
	return value.constructor?.name || Object.prototype.toString.call(value).slice(8, -1);
}

// The bytes of a Uint8Array (a Node Buffer is one), an ArrayBuffer or a
// DataView, as they lie; an array of byte values where arrays is set.
// Any other typed array is refused rather than taken for its raw bytes.
function asBytes(data, what, arrays) {
	const tag = Object.prototype.toString.call(data).slice(8, -1);
	if (tag === 'Uint8Array')
		return data;
	if (tag === 'ArrayBuffer' || tag === 'SharedArrayBuffer')
		return new Uint8Array(data);
	if (tag === 'DataView')
		return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
	const kinds = arrays ? 'a Uint8Array, an ArrayBuffer or an array of byte values'
	    : 'a Uint8Array, an ArrayBuffer or a DataView';
	if (!arrays || !Array.isArray(data))
		throw new TypeError(`${what}: ${kinds}, not ${typeName(data)}`);
	const bytes = new Uint8Array(data.length);
	for (let i = 0; i < data.length; i++) {
		const value = data[i];
		if (!Number.isInteger(value) || value < 0 || value > 255) {
			const shown = typeof value === 'number' ? String(value) : typeName(value);
			throw new TypeError(`${what}[${i}]: a byte value, an integer from 0 to 255, not ${shown}`);
		}
		bytes[i] = value;
	}
	return bytes;
}

// An options argument: an object, or undefined or null for none.
function optionsOf(options, what) {
	if (options === undefined || options === null)
		return {};
	if (typeof options !== 'object')
		throw new TypeError(`${what}: an object of options, undefined or null, not ${typeName(options)}`);
	return options;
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
 * start address (0 to 0xFFFF), as recpack writes it. The bytes are a
 * Uint8Array (a Node Buffer is one), an ArrayBuffer, a DataView or an
 * array of byte values.
 */
export function encode(startAddress, bytes) {
	if (!Number.isInteger(startAddress) || startAddress < 0 || startAddress > 0xFFFF)
		throw new RangeError(`start address ${startAddress}: an integer from 0 to 0xFFFF`);
	if (Array.isArray(bytes) && bytes.length > IMAGE_CAPACITY)
		throw new RangeError(`memory image of ${bytes.length} bytes: at most ${IMAGE_CAPACITY}`);
	const image = asBytes(bytes, 'memory image', true);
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
export function decode(recordImage, options) {
	const stream = asBytes(recordImage, 'record image', false);
	options = optionsOf(options, 'decode options');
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

	constructor(options) {
		options = optionsOf(options, 'Decoder options');
		const checkFirst = options.checkFirst ?? true;
		if (typeof checkFirst !== 'boolean')
			throw new TypeError(`checkFirst: true or false, not ${typeName(checkFirst)}`);
		this.#checkFirst = checkFirst;
		begin(this.#checkFirst, options);
		this.#state.set(memory.subarray(STATE, STATE + STATE_SIZE));
	}

	/** Stream bytes taken so far. */
	get position() {
		return this.#position;
	}

	/** Feeds the next piece of the record image. */
	push(chunk) {
		const bytes = asBytes(chunk, 'record image', false);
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

// Where the module's reading of an address stopped, in its input.
const addressRest = new Uint32Array(wasm.memory.buffer, wasm.address_rest(), 1);
const utf8 = new TextEncoder();
const fromUtf8 = new TextDecoder();

/**
 * The start address recpack writes for its first argument, read by the
 * library's own reader, as recpack reads it: after any white space, a `$`
 * or `&` passed over, then what the C library's strtoull reads in base 16
 * (white space, a sign, a 0x prefix, hex digits up to the first other
 * character; past 16 digits, all ones), and the low 16 bits of that.
 */
export function readStartAddress(text) {
	if (typeof text !== 'string')
		throw new TypeError(`start address: a string, not ${typeName(text)}`);
	const bytes = utf8.encode(text);
	if (bytes.length >= IMAGE_CAPACITY)
		throw new RangeError(`start address of ${bytes.length} bytes: at most ${IMAGE_CAPACITY - 1}`);
	memory.set(bytes, INPUT);
	memory[INPUT + bytes.length] = 0;
	// The address in the low 16 bits, a bit each above, then the prefix.
	const word = wasm.read_address() >>> 0;
	const bit = (n) => (word >>> n & 1) === 1;
	return {
		address: word & 0xFFFF,
		hasDigit: bit(16),
		prefix: word >>> 20 === 0 ? '' : String.fromCharCode(word >>> 20),
		negative: bit(17),
		tooLarge: bit(18),
		// The value does not fit 16 bits: its high bits are dropped.
		wide: bit(19),
		rest: fromUtf8.decode(bytes.subarray(addressRest[0])),
	};
}
