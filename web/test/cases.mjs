// What the package's and the page's suites share: the images they try,
// the address forms, and the programs to hold them against.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const web = process.env.RECPACK_WEB;
export const recpack = process.env.RECPACK;
export const recunpack = process.env.RECUNPACK;
export const sample = process.env.RECPACK_SAMPLE && resolve(process.env.RECPACK_SAMPLE);
if (!web)
	throw new Error('RECPACK_WEB: the build\'s web directory (ctest sets it)');

// The record image as the format lays it out, written here apart from
// the library, as the tests' own account of it.
export function layout(start, bytes) {
	const out = [0x3A, start >> 8, start & 0xFF, (0x100 - (((start >> 8) + start) & 0xFF)) & 0xFF];
	for (let at = 0; at < bytes.length; at += 255) {
		const payload = bytes.subarray(at, at + 255);
		let sum = payload.length;
		for (const b of payload)
			sum += b;
		out.push(0x3A, payload.length, ...payload, (0x100 - (sum & 0xFF)) & 0xFF);
	}
	out.push(0x3A, 0, 0);
	return Uint8Array.from(out);
}

// Bytes that differ from one place to the next, the same on every run.
export function pattern(length, seed = 1) {
	const bytes = new Uint8Array(length);
	let x = seed;
	for (let i = 0; i < length; i++) {
		x = (x * 1103515245 + 12345) >>> 0;
		bytes[i] = x >>> 24;
	}
	return bytes;
}

const scratch = mkdtempSync(join(tmpdir(), 'recpack-web-'));
process.on('exit', () => rmSync(scratch, { recursive: true, force: true }));
let files = 0;

export function scratchFile(name, bytes) {
	const path = join(scratch, `${files++}-${name}`);
	writeFileSync(path, bytes);
	return path;
}

// What recpack writes for the argument and the bytes.
export function recpackOutput(address, bytes) {
	const input = scratchFile('in.bin', bytes);
	const output = join(scratch, `${files++}-out.rec`);
	execFileSync(recpack, [address, input, output]);
	return new Uint8Array(readFileSync(output));
}

// recunpack on the bytes: its memory image and summary, or its message
// without its "recunpack: NAME: ".
export function recunpackOutput(bytes) {
	const input = scratchFile('in.rec', bytes);
	const output = join(scratch, `${files++}-out.bin`);
	const run = spawnSync(recunpack, [input, output], { encoding: 'latin1' });
	if (run.status !== 0)
		return { message: run.stderr.replace(`recunpack: ${input}: `, '').trimEnd() };
	const summary = spawnSync(recunpack, [input], { encoding: 'latin1' }).stdout;
	return { image: new Uint8Array(readFileSync(output)), summary };
}

const image64k = pattern(65536, 7);
const full = layout(0, image64k);
const small = layout(0xC000, Uint8Array.of(1, 2, 3));
const withByte = (bytes, at, value) => {
	const copy = bytes.slice();
	copy[at] = value;
	return copy;
};
// The checksum that a data record's covered bytes call for.
const checksumOf = (bytes, offset) => {
	let sum = 0;
	for (let i = offset + 1; i < offset + 2 + bytes[offset + 1]; i++)
		sum += bytes[i];
	return (0x100 - (sum & 0xFF)) & 0xFF;
};
const deep = withByte(full, 778 + 100, full[778 + 100] ^ 1);
const textHex = new TextEncoder().encode(':C00040\n:0301020300F9\n:0000\n');
// Records of 255 bytes past 65,536: the 258th data record is too many.
const over = layout(0, pattern(65536 + 255, 3));

// A damaged image of every kind: its fault, the record's offset, and the
// offset of the byte where it is found (the image's length where it ends
// too soon).
export const damaged = [
	{ name: 'empty', bytes: new Uint8Array(0), fault: 'EMPTY_INPUT', offset: 0, position: 0 },
	{ name: 'not a record image', bytes: Uint8Array.of(0x7F, 0x45, 0x4C, 0x46), fault: 'NOT_RECORD_IMAGE',
	  offset: 0, position: 0, found: 0x7F },
	{ name: 'text hex', bytes: textHex, fault: 'TEXT_HEX', offset: 0, position: 3 },
	{ name: 'bad header checksum', bytes: withByte(small, 3, 0x41), fault: 'BAD_HEADER_CHECKSUM',
	  offset: 0, position: 3, expected: 0x40, found: 0x41 },
	{ name: 'bad record mark', bytes: withByte(small, 4, 0x3B), fault: 'BAD_RECORD_MARK', offset: 4,
	  position: 4, found: 0x3B },
	{ name: 'bad checksum', bytes: withByte(small, 9, 0xF8), fault: 'BAD_CHECKSUM', offset: 4,
	  position: 9, expected: 0xF7, found: 0xF8 },
	{ name: 'bad checksum deep in 64 KiB', bytes: deep, fault: 'BAD_CHECKSUM', offset: 778,
	  position: 778 + 257, expected: checksumOf(deep, 778), found: deep[778 + 257] },
	{ name: 'cut short in a payload', bytes: full.subarray(0, 40000), fault: 'CUT_SHORT',
	  offset: 4 + 258 * 155, position: 40000 },
	{ name: 'cut short in the header', bytes: small.subarray(0, 2), fault: 'CUT_SHORT', offset: 0,
	  position: 2 },
	{ name: 'cut short in the end record', bytes: small.subarray(0, 12), fault: 'CUT_SHORT',
	  offset: 10, position: 12 },
	{ name: 'missing end record', bytes: small.subarray(0, 10), fault: 'MISSING_END_RECORD',
	  offset: 10, position: 10 },
	{ name: 'bad end record', bytes: withByte(small, 12, 0x01), fault: 'BAD_END_RECORD', offset: 10,
	  position: 12, found: 0x01 },
	{ name: 'data after end', bytes: Uint8Array.of(...small, 0x0A), fault: 'DATA_AFTER_END',
	  offset: 13, position: 13 },
	{ name: 'over capacity', bytes: over, fault: 'OVER_CAPACITY', offset: 4 + 258 * 257,
	  position: 4 + 258 * 257 + 1 },
];

// Start addresses as recpack's first argument, each with the header
// address it gives; recpack itself is the judge.
export const addressForms = [
	['C000', 0xC000], ['c000', 0xC000], ['0xC000', 0xC000], ['0XC000', 0xC000], ['$C000', 0xC000],
	['&C000', 0xC000], ['  C000', 0xC000], ['\t\n\v\f\r 1234', 0x1234], ['+10', 0x10], ['-1', 0xFFFF],
	['-C000', 0x4000], ['-0', 0], ['12345', 0x2345], ['8000h', 0x8000], ['0x', 0], ['0xg', 0],
	['$-1', 0xFFFF], ['$ 10', 0x10], ['$0x1F', 0x1F], ['$$C000', 0], ['&&1', 0], ['x1', 0], ['', 0],
	['00000000000000000001', 1], ['000000000000000000000000000000ABCD', 0xABCD],
	['FFFFFFFFFFFFFFFF', 0xFFFF], ['10000000000000000', 0xFFFF], ['-10000000000000000', 0xFFFF],
	['123456789ABCDEF0', 0xDEF0], ['-123456789ABCDEF0', 0x2110], ['ffff', 0xFFFF], ['10000', 0],
	[' +0x7f ', 0x7F], ['0x-1', 0], ['- 1', 0], ['+-1', 0], ['$C000 and more', 0xC000],
];

export { image64k, full, small };
