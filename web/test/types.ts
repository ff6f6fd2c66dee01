// Compiled by tsc --strict against the package's types: each call as a
// user writes it, and what the types must refuse.
import { encode, decode, Decoder, RecordImageError, readStartAddress, version, IMAGE_CAPACITY }
	from '../npm/index.js';
import type { DecoderEvent, FaultName } from '../npm/index.js';

// Where a value goes, so that nothing here is unused.
const used: unknown[] = [];
const use = (...values: unknown[]) => used.push(...values);

const records: Uint8Array = encode(0xC000, new Uint8Array([1, 2, 3]));
encode(0, new ArrayBuffer(4));
encode(0, new DataView(new ArrayBuffer(4)));
encode(0, [0x01, 0x02, 0x03]);
decode(records, null);
use(new Decoder(null), new Decoder(undefined));
const { startAddress, image } = decode(records);
const sum: number = startAddress + image.length + IMAGE_CAPACITY + version.length;

try {
	decode(new Uint8Array(0));
} catch (e) {
	if (e instanceof RecordImageError) {
		const fault: FaultName = e.fault;
		const at: number = e.offset + e.position;
		const expected: number | undefined = e.expected;
		use(fault, at, expected, e.found, e.address, e.message, e.text);
	}
}

decode(records, { window: { first: 0xC000, last: 0xCFFF } });
const decoder = new Decoder({ checkFirst: false, window: { first: 0, last: 0xFFFF } });
const events: DecoderEvent[] = decoder.push(records);
for (const event of events) {
	switch (event.type) {
	case 'address': use(event.address); break;
	case 'payload': use(event.bytes.length, event.address); break;
	case 'checked': use(event.length, event.bytes?.length); break;
	case 'complete': use(event.count, event.address); break;
	case 'fault': use(event.error.message); break;
	}
}
const [last] = decoder.finish();
if (last.type === 'complete')
	use(last.count + decoder.position + sum);
const reading = readStartAddress('$C000');
const prefix: '' | '$' | '&' = reading.prefix;
use(reading.address, reading.wide, prefix);

// @ts-expect-error: the address is a number
encode('C000', records);
// @ts-expect-error: bytes, not an array of numbers
decode([0x3A, 0, 0]);
// @ts-expect-error: another typed array is not taken for its raw bytes
encode(0, new Uint16Array([300, 1]));
// @ts-expect-error: the text of an address
readStartAddress(null);
// @ts-expect-error: no such option
new Decoder({ buffered: true });
// @ts-expect-error: a window has both ends
decode(records, { window: { first: 0 } });
// @ts-expect-error: the error is not made by its users
new RecordImageError();
