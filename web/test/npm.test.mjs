// The npm package under node --test: its bytes against the format's
// layout and against recpack and recunpack themselves, every size edge,
// every fault with its offset, and every way of cutting the input.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import {
	web, recpack, recunpack, layout, pattern, damaged, addressForms, recpackOutput, recunpackOutput,
	small, full, sample,
} from './cases.mjs';

const pkg = await import(`${web}/npm/index.js`);
const { encode, decode, Decoder, RecordImageError, readStartAddress, IMAGE_CAPACITY } = pkg;
const noPrograms = recpack && recunpack ? false : 'RECPACK and RECUNPACK not set: the noPrograms are not compared';

const hex = (bytes) => Buffer.from(bytes).toString('hex');

describe('the package', () => {
	test('is an ES module with no dependency, and the types beside it', () => {
		const json = JSON.parse(readFileSync(`${web}/npm/package.json`, 'utf8'));
		assert.equal(json.name, 'recpack');
		assert.equal(json.type, 'module');
		assert.equal(json.license, 'MIT');
		assert.equal(json.dependencies, undefined);
		assert.equal(json.exports['.'].types, './index.d.ts');
		assert.equal(json.version, pkg.version);
		assert.match(readFileSync(`${web}/npm/index.d.ts`, 'utf8'), /export declare function encode/);
	});

	test('the README\'s examples run as written, and print what it shows', () => {
		const readme = readFileSync(`${web}/npm/README.md`, 'utf8');
		const records = encode(0xC000, new Uint8Array([0x01, 0x02, 0x03]));
		assert.equal(hex(records), '3ac000403a03010203f73a0000');
		assert.ok(readme.includes('[3A C0 00 40  3A 03 01 02 03 F7  3A 00 00]'));
		// Each block in a directory of its own, where 'recpack' is the
		// package and hello.rec the sample's record image.
		const place = mkdtempSync(join(tmpdir(), 'recpack-readme-'));
		try {
			mkdirSync(join(place, 'node_modules'));
			symlinkSync(resolve(web, 'npm'), join(place, 'node_modules', 'recpack'), 'dir');
			writeFileSync(join(place, 'hello.rec'), encode(0xC000, readFileSync(sample)));
			const blocks = [...readme.matchAll(/```js\n([\s\S]*?)```/g)].map((m) => m[1]);
			assert.ok(blocks.length >= 5, `${blocks.length} examples`);
			for (const [i, code] of blocks.entries()) {
				writeFileSync(join(place, `example-${i}.mjs`), code);
				const run = spawnSync(process.execPath, [`example-${i}.mjs`], { cwd: place, encoding: 'utf8' });
				assert.equal(run.status, 0, `example ${i}:\n${code}\n${run.stderr}`);
				const shown = [...code.matchAll(/^\s*\/\/ → (.*)$/gm)].map((m) => m[1]);
				assert.deepEqual(run.stdout.trimEnd().split('\n').filter((l) => l !== ''), shown, `example ${i}`);
			}
			assert.ok(blocks.some((code) => code.includes('0xFFFE')), 'no example runs past FFFF');
		} finally {
			rmSync(place, { recursive: true, force: true });
		}
	});

	test('both READMEs say how to install it, from the .tgz and from the directory', () => {
		const readme = readFileSync(`${web}/npm/README.md`, 'utf8');
		const top = readFileSync(new URL('../../README.md', import.meta.url), 'utf8');
		for (const text of [readme, top]) {
			assert.match(text, new RegExp(`npm install \\S*recpack-${pkg.version}\\.tgz`));
			assert.match(text, /npm install \S*build\/web\/npm\b/);
		}
	});
});

describe('encode', () => {
	const sizes = [0, 1, 254, 255, 256, 509, 510, 511, 65535, 65536];
	for (const size of sizes) {
		test(`${size} bytes: the layout, recpack's bytes, and back`, (t) => {
			const bytes = pattern(size, size + 1);
			const records = encode(0x1234, bytes);
			assert.equal(records.length, 7 + size + 3 * Math.ceil(size / 255));
			assert.deepEqual(records, layout(0x1234, bytes));
			assert.deepEqual(decode(records), { startAddress: 0x1234, image: bytes });
			if (noPrograms)
				return t.skip(noPrograms);
			assert.deepEqual(records, recpackOutput('1234', bytes));
		});
	}

	test('takes every kind of bytes, and nothing else', () => {
		const bytes = pattern(300);
		const expected = layout(0, bytes);
		assert.deepEqual(encode(0, bytes.buffer), expected);
		assert.deepEqual(encode(0, new DataView(bytes.buffer)), expected);
		assert.deepEqual(encode(0, Buffer.from(bytes)), expected);
		const inner = new Uint8Array(400);
		inner.set(bytes, 50);
		assert.deepEqual(encode(0, new Uint8Array(inner.buffer, 50, 300)), expected);
		assert.deepEqual(encode(0, [...bytes]), expected);
		assert.deepEqual(encode(0, []), layout(0, new Uint8Array(0)));
		for (const wrong of ['abc', null, undefined, 3, {}])
			assert.throws(() => encode(0, wrong), TypeError);
	});

	test('a TypeError naming the type for any other typed array, not its raw bytes', () => {
		const others = [new Uint16Array([300, 1]), new Int8Array([-1]), new Uint8ClampedArray([1]),
			new Int16Array(2), new Uint32Array(1), new Int32Array(1), new Float32Array(1),
			new Float64Array([1.5]), new BigInt64Array(1), new BigUint64Array(1)];
		for (const wrong of others) {
			const type = wrong.constructor.name;
			assert.throws(() => encode(0, wrong), (e) => e instanceof TypeError && e.message.includes(type) &&
			    /Uint8Array/.test(e.message), type);
			assert.throws(() => decode(wrong), (e) => e instanceof TypeError && e.message.includes(type), type);
			assert.throws(() => new Decoder().push(wrong), (e) => e instanceof TypeError && e.message.includes(type), type);
		}
	});

	test('a TypeError for an array value outside 0 to 255, saying which', () => {
		const cases = [[[0, 256], 1, '256'], [[-1], 0, '-1'], [[1, 2, 1.5], 2, '1.5'], [['1'], 0, 'a string'],
			[[1, null], 1, 'null'], [[NaN], 0, 'NaN'], [[1n], 0, 'a bigint'], [[0, , 2], 1, 'undefined']];
		for (const [wrong, index, shown] of cases)
			assert.throws(() => encode(0, wrong), (e) => e instanceof TypeError &&
			    e.message.startsWith(`memory image[${index}]:`) && e.message.endsWith(`not ${shown}`), JSON.stringify(String(wrong)));
		// An array of more than 65,536 values is too long, whatever its values.
		assert.throws(() => encode(0, new Array(IMAGE_CAPACITY + 1).fill(0)), RangeError);
		assert.deepEqual(encode(0, new Array(IMAGE_CAPACITY).fill(7)), layout(0, new Uint8Array(IMAGE_CAPACITY).fill(7)));
	});

	test('options: undefined and null are none, anything but an object a TypeError saying so', () => {
		for (const none of [undefined, null]) {
			assert.deepEqual(decode(small, none), decode(small));
			assert.deepEqual(new Decoder(none).push(small), new Decoder().push(small));
		}
		for (const wrong of [5, 'window', true])
			for (const call of [() => decode(small, wrong), () => new Decoder(wrong)])
				assert.throws(call, (e) => e instanceof TypeError && /an object of options, undefined or null/.test(e.message), String(wrong));
		assert.deepEqual(new Decoder({ checkFirst: null }).push(small), new Decoder().push(small));
		for (const wrong of ['no', 0, 1])
			assert.throws(() => new Decoder({ checkFirst: wrong }), (e) => e instanceof TypeError && /checkFirst: true or false/.test(e.message));
	});

	test('a RangeError for more than 65,536 bytes or an address outside 0 to FFFF', () => {
		assert.throws(() => encode(0, new Uint8Array(IMAGE_CAPACITY + 1)), RangeError);
		for (const address of [-1, 0x10000, 1.5, NaN, Infinity, '0', 0xC000n])
			assert.throws(() => encode(address, new Uint8Array(1)), RangeError, String(address));
		assert.equal(encode(0xFFFF, new Uint8Array(0))[1], 0xFF);
	});

	test('leaves no trace of one image in the next', () => {
		const long = encode(0, pattern(65536));
		const short = encode(0, Uint8Array.of(9));
		assert.deepEqual(short, layout(0, Uint8Array.of(9)));
		assert.equal(long.length, 65536 + 7 + 3 * 258);
	});
});

describe('readStartAddress', () => {
	test('reads every form as recpack does', (t) => {
		for (const [form, address] of addressForms)
			assert.equal(readStartAddress(form).address, address, JSON.stringify(form));
		if (noPrograms)
			return t.skip(noPrograms);
		for (const [form] of addressForms) {
			const header = recpackOutput(form, new Uint8Array(0));
			assert.equal(readStartAddress(form).address, header[1] << 8 | header[2], JSON.stringify(form));
		}
	});

	test('a TypeError for anything but a string', () => {
		for (const wrong of [null, undefined, 0xC000, ['C000']])
			assert.throws(() => readStartAddress(wrong), (e) => e instanceof TypeError && /a string/.test(e.message), String(wrong));
		assert.throws(() => readStartAddress('0'.repeat(IMAGE_CAPACITY)), RangeError);
		assert.equal(readStartAddress('0'.repeat(IMAGE_CAPACITY - 2) + '1').address, 1);
	});

	test('what follows the digits, whatever the characters', () => {
		assert.equal(readStartAddress('C000 é€😀').rest, ' é€😀');
		assert.equal(readStartAddress('é').hasDigit, false);
		assert.equal(readStartAddress('12\u0000 34').rest, '\u0000 34');
		assert.equal(readStartAddress('12\u0000 34').address, 0x12);
	});

	test('says what it dropped', () => {
		const cases = [
			['C000', { hasDigit: true, wide: false, negative: false, tooLarge: false, rest: '', prefix: '' }],
			['$C000', { prefix: '$' }], ['&C000', { prefix: '&' }],
			['12345', { wide: true, negative: false }], ['-1', { wide: true, negative: true }],
			['-0', { wide: false, negative: false }], ['00000000000000000001', { wide: false }],
			['10000000000000000', { wide: true, tooLarge: true }], ['8000h', { rest: 'h' }],
			['$$C000', { hasDigit: false, rest: '$C000' }], ['', { hasDigit: false }],
			['0x', { hasDigit: true, rest: 'x' }],
		];
		for (const [form, expected] of cases) {
			const reading = readStartAddress(form);
			for (const [key, value] of Object.entries(expected))
				assert.equal(reading[key], value, `${form}: ${key}`);
		}
	});
});

// The message recunpack prints for the fault, from its own words.
function messageOf(c) {
	const texts = {
		EMPTY_INPUT: 'empty input', NOT_RECORD_IMAGE: 'not a record image',
		TEXT_HEX: 'not a record image (it looks like text hex)', BAD_HEADER_CHECKSUM: 'bad header checksum',
		BAD_RECORD_MARK: 'bad record mark', BAD_CHECKSUM: 'bad checksum', CUT_SHORT: 'record cut short',
		MISSING_END_RECORD: 'missing end record', BAD_END_RECORD: 'bad end record',
		DATA_AFTER_END: 'data after end record', OVER_CAPACITY: 'image over 65536 bytes',
	};
	return c.fault === 'EMPTY_INPUT' ? texts[c.fault] : `${texts[c.fault]} at offset ${c.offset}`;
}

describe('decode', () => {
	test('gives back each image whole, as recunpack does', (t) => {
		for (const bytes of [new Uint8Array(0), pattern(1), pattern(255), pattern(256), pattern(65536)]) {
			const records = layout(0xFFFF, bytes);
			const { startAddress, image } = decode(records);
			assert.equal(startAddress, 0xFFFF);
			assert.deepEqual(image, bytes);
			if (!noPrograms)
				assert.deepEqual(image, recunpackOutput(records).image);
		}
		if (noPrograms)
			t.skip(noPrograms);
	});

	for (const c of damaged) {
		test(`${c.name}: ${c.fault} at offset ${c.offset}, in recunpack's words`, (t) => {
			assert.throws(() => decode(c.bytes), (e) => {
				assert.ok(e instanceof RecordImageError && e instanceof Error);
				assert.equal(e.name, 'RecordImageError');
				assert.equal(e.fault, c.fault);
				assert.equal(e.offset, c.offset);
				assert.equal(e.position, c.position);
				const checksums = c.expected === undefined ? ''
				    : ` (expected ${c.expected.toString(16).toUpperCase().padStart(2, '0')}, ` +
				      `found ${c.found.toString(16).toUpperCase().padStart(2, '0')})`;
				if (c.fault !== 'TEXT_HEX')
					assert.equal(e.message, messageOf(c) + (c.fault.includes('CHECKSUM') ? checksums : ''));
				for (const key of ['expected', 'found'])
					if (c[key] !== undefined)
						assert.equal(e[key], c[key], key);
				if (!noPrograms)
					assert.equal(e.message, recunpackOutput(c.bytes).message);
				return true;
			});
			if (noPrograms)
				t.skip(noPrograms);
		});
	}
});

describe('a memory window', () => {
	const cases = [
		['an image inside', layout(0xC000, pattern(3)), { first: 0xC000, last: 0xC002 }, null],
		['one byte past its end', layout(0xC000, pattern(3)), { first: 0xC000, last: 0xC001 },
			{ offset: 4, position: 5, address: 0xC002 }],
		['one byte before its start', layout(0xBFFF, pattern(3)), { first: 0xC000, last: 0xFFFF },
			{ offset: 4, position: 5, address: 0xBFFF }],
		['the second record outside', layout(0x1000, pattern(300)), { first: 0x1000, last: 0x10FE },
			{ offset: 262, position: 263, address: 0x10FF }],
		['round past FFFF, inside', layout(0xFFF8, pattern(16)), { first: 0xFFF0, last: 0x000F }, null],
		['round past FFFF, outside', layout(0xFFF8, pattern(25)), { first: 0xFFF0, last: 0x000F },
			{ offset: 4, position: 5, address: 0x0010 }],
	];
	for (const [name, bytes, window, fault] of cases) {
		test(`${name}: ${fault ? `OUTSIDE_WINDOW, first outside ${fault.address.toString(16)}` : 'decoded'}`, () => {
			if (fault === null) {
				assert.equal(decode(bytes, { window }).image.length, decode(bytes).image.length);
				return;
			}
			assert.throws(() => decode(bytes, { window }), (e) => {
				assert.equal(e.fault, 'OUTSIDE_WINDOW');
				assert.equal(e.message, `record outside the memory window at offset ${fault.offset}`);
				assert.equal(e.offset, fault.offset);
				assert.equal(e.position, fault.position);
				assert.equal(e.address, fault.address);
				return true;
			});
			const events = eventsOf(bytes, [fault.position], { window, checkFirst: false });
			assert.equal(events.at(-1).error.address, fault.address);
			assert.ok(!events.some((e) => e.type === 'payload' && e.offset === fault.offset),
			    'no byte of the record outside is handed over');
		});
	}

	test('a RangeError for a window that is not two addresses', () => {
		for (const window of [{ first: -1, last: 0 }, { first: 0, last: 0x10000 }, { first: 0 }, null, 5])
			assert.throws(() => new Decoder({ window }), RangeError, JSON.stringify(window));
	});
});

// The events of the bytes fed in the given pieces, and finish()'s.
function eventsOf(bytes, cuts, options) {
	const decoder = new Decoder(options);
	const events = [];
	let from = 0;
	// As a caller would, up to the first fault.
	for (const to of [...cuts, bytes.length]) {
		events.push(...decoder.push(bytes.subarray(from, to)));
		from = to;
		if (events.at(-1)?.type === 'fault')
			break;
	}
	if (events.at(-1)?.type !== 'fault')
		events.push(...decoder.finish());
	assert.equal(decoder.position, events.at(-1).type === 'fault'
	    ? Math.min(events.at(-1).error.position + 1, bytes.length) : bytes.length);
	return events.map((e) => e.type === 'fault' ? { ...e, error: { ...e.error, message: e.error.message } } : e);
}

// Payload events as they came in one piece per record, so that pieces
// cut at other places compare.
function joined(events) {
	const out = [];
	for (const e of events) {
		const last = out.at(-1);
		if (e.type === 'payload' && last?.type === 'payload' && last.offset === e.offset)
			out[out.length - 1] = { ...last, bytes: Uint8Array.of(...last.bytes, ...e.bytes) };
		else
			out.push(e);
	}
	return out;
}

describe('Decoder', () => {
	const images = [
		['the sample', small], ['a full image', full.subarray(0, 4 + 258 * 3)],
		...damaged.filter((c) => c.bytes.length < 100).map((c) => [c.name, c.bytes]),
	];
	const prefix = full.subarray(0, 4 + 258 * 3);
	const complete = prefix.slice();
	complete.set([0x3A, 0, 0], 4 + 258 * 2);
	images[1] = ['three records', complete.subarray(0, 4 + 258 * 2 + 3)];

	test('gives the library\'s events, in order', () => {
		assert.deepEqual(eventsOf(small, []), [
			{ type: 'address', offset: 0, address: 0xC000 },
			{ type: 'checked', offset: 4, address: 0xC000, length: 3, bytes: Uint8Array.of(1, 2, 3) },
			{ type: 'complete', offset: 10, address: 0xC000, count: 3 },
			{ type: 'complete', offset: 10, address: 0xC000, count: 3 },
		]);
		assert.deepEqual(eventsOf(small, [], { checkFirst: false }), [
			{ type: 'address', offset: 0, address: 0xC000 },
			{ type: 'payload', offset: 4, address: 0xC000, bytes: Uint8Array.of(1, 2, 3) },
			{ type: 'checked', offset: 4, address: 0xC000, length: 3 },
			{ type: 'complete', offset: 10, address: 0xC000, count: 3 },
			{ type: 'complete', offset: 10, address: 0xC000, count: 3 },
		]);
	});

	for (const [name, bytes] of images) {
		test(`${name}: every cut in two and in three, and a byte at a time, give the same events`, () => {
			for (const options of [{}, { checkFirst: false }]) {
				const whole = joined(eventsOf(bytes, [], options));
				const same = (cuts) => assert.deepEqual(joined(eventsOf(bytes, cuts, options)), whole,
				    `${JSON.stringify(options)} cut at ${cuts}`);
				for (let i = 0; i <= bytes.length; i++) {
					same([i]);
					for (let j = i; j <= Math.min(bytes.length, i + 12); j++)
						same([i, j]);
				}
				same([...bytes.keys()].slice(1));
			}
		});
	}

	test('pieces larger than the module\'s buffer, and of no bytes', () => {
		const bytes = layout(0, pattern(65536));
		const joinedImage = (events) => Uint8Array.from(events.filter((e) => e.type === 'checked').flatMap((e) => [...e.bytes]));
		assert.deepEqual(joinedImage(eventsOf(bytes, [])), pattern(65536));
		assert.deepEqual(eventsOf(bytes, [0, 0, 70000, 70000]), eventsOf(bytes, []));
	});

	test('decoders at once keep apart', () => {
		const a = new Decoder();
		const b = new Decoder({ checkFirst: false });
		const other = layout(0x8000, pattern(600));
		const got = { a: [], b: [] };
		for (let i = 0; i < Math.max(full.length, other.length); i += 97) {
			got.a.push(...a.push(full.subarray(i, i + 97)));
			got.b.push(...b.push(other.subarray(i, i + 97)));
		}
		got.a.push(...a.finish());
		got.b.push(...b.finish());
		assert.deepEqual(got.a, eventsOf(full, []));
		assert.deepEqual(joined(got.b), joined(eventsOf(other, [], { checkFirst: false })));
	});

	test('after a fault, the fault again, and nothing taken', () => {
		const decoder = new Decoder();
		const [, fault] = decoder.push(Uint8Array.of(0x3A, 0xC0, 0x00, 0x40, 0x00));
		assert.equal(fault.type, 'fault');
		assert.equal(decoder.position, 5);
		assert.deepEqual(decoder.push(small), [fault]);
		assert.deepEqual(decoder.finish(), [fault]);
		assert.equal(decoder.position, 5);
	});
});
