// Types of recpack @PROJECT_VERSION@: memory images to record images and back.

/** The package's version, the library's. */
export declare const version: string;

/** Bytes in the largest memory image: 65,536. */
export declare const IMAGE_CAPACITY: 65536;

/** What the functions take as bytes: a Uint8Array (a Node Buffer is
 * one), an ArrayBuffer or a DataView. Any other typed array is a
 * TypeError, rather than taken for its raw bytes. */
export type Bytes = Uint8Array | ArrayBuffer | DataView;

/** What encode takes: Bytes, or an array of byte values, integers from
 * 0 to 255 (any other value is a TypeError). */
export type ImageBytes = Bytes | readonly number[];

/** The library's faults, by name. */
export type FaultName =
	| 'EMPTY_INPUT'
	| 'NOT_RECORD_IMAGE'
	| 'BAD_HEADER_CHECKSUM'
	| 'BAD_RECORD_MARK'
	| 'BAD_CHECKSUM'
	| 'CUT_SHORT'
	| 'MISSING_END_RECORD'
	| 'BAD_END_RECORD'
	| 'DATA_AFTER_END'
	| 'OVER_CAPACITY'
	| 'OUTSIDE_WINDOW'
	| 'TEXT_HEX';

/**
 * What is wrong with a record image. `message` is recunpack's words,
 * what it prints after `recunpack: NAME: `, as
 * `bad checksum at offset 778 (expected 38, found 39)`.
 */
export declare class RecordImageError extends Error {
	name: 'RecordImageError';
	/** The fault's name. */
	readonly fault: FaultName;
	/** The library's text for it: `bad checksum`. */
	readonly text: string;
	/** Offset of the record where it was found. */
	readonly offset: number;
	/** Offset of the byte where it was found; the input's length where
	 * the input ended too soon. */
	readonly position: number;
	/** The checksum the bytes call for: BAD_CHECKSUM,
	 * BAD_HEADER_CHECKSUM and TEXT_HEX. */
	readonly expected?: number;
	/** The checksum read (the faults of `expected`), or the byte read in
	 * place of a mark or of the end record's last byte
	 * (NOT_RECORD_IMAGE, BAD_RECORD_MARK, BAD_END_RECORD). */
	readonly found?: number;
	/** OUTSIDE_WINDOW: the first address of the record outside the window. */
	readonly address?: number;
	private constructor();
}

/**
 * The record image of `bytes` (at most 65,536) for `startAddress` (0 to
 * 0xFFFF), byte for byte what recpack writes. A RangeError for anything
 * outside those bounds, a TypeError for bytes of another type.
 */
export declare function encode(startAddress: number, bytes: ImageBytes): Uint8Array;

/** A whole record image, checked. */
export interface DecodedImage {
	/** The address of the image's first byte. */
	startAddress: number;
	/** The memory image. */
	image: Uint8Array;
}

/** The addresses an image may write, first to last, both included; past
 * FFFF and round to 0 where last is below first. */
export interface Window {
	first: number;
	last: number;
}

export interface DecodeOptions {
	/** A record with a byte for an address outside is OUTSIDE_WINDOW. */
	window?: Window;
}

/**
 * Checks every record of a whole record image and gives back its memory
 * image; throws the RecordImageError of the first fault.
 */
export declare function decode(recordImage: Bytes, options?: DecodeOptions | null): DecodedImage;

/** The header record held: the start address. */
export interface AddressEvent {
	type: 'address';
	offset: 0;
	address: number;
}

/** Payload bytes as they arrive, not yet checked (checkFirst: false). */
export interface PayloadEvent {
	type: 'payload';
	/** Of the data record they are in. */
	offset: number;
	/** Where the first of them goes. */
	address: number;
	bytes: Uint8Array;
}

/** A data record's checksum held. */
export interface CheckedEvent {
	type: 'checked';
	offset: number;
	/** Where its first payload byte goes. */
	address: number;
	length: number;
	/** Its payload, with checkFirst (the default). */
	bytes?: Uint8Array;
}

/** The end record was read: the image is whole. */
export interface CompleteEvent {
	type: 'complete';
	/** Of the end record. */
	offset: number;
	/** The start address, where a loader goes on. */
	address: number;
	/** Bytes of the memory image. */
	count: number;
}

/** The first fault; the decoder stays there. */
export interface FaultEvent {
	type: 'fault';
	offset: number;
	error: RecordImageError;
}

export type DecoderEvent = AddressEvent | PayloadEvent | CheckedEvent | CompleteEvent | FaultEvent;

export interface DecoderOptions extends DecodeOptions {
	/**
	 * true (the default): each record's payload is checked before it is
	 * handed over, whole, in its 'checked' event. false: it comes in
	 * 'payload' events as it arrives, and 'checked' follows.
	 */
	checkFirst?: boolean;
}

/**
 * The library's push decoder, for a record image that arrives in pieces
 * of any size: push() each as it comes, finish() when the input ends.
 * Any number of decoders can be used at once.
 */
export declare class Decoder {
	constructor(options?: DecoderOptions | null);
	/** Stream bytes taken so far. */
	readonly position: number;
	/** The events of the next piece of the record image. After a fault,
	 * that fault again, and nothing is taken. */
	push(chunk: Bytes): DecoderEvent[];
	/** The input has ended: a 'complete' event after the end record,
	 * else the fault of an image that stopped short. */
	finish(): [CompleteEvent | FaultEvent];
}

/** How recpack reads its start-address argument. */
export interface StartAddressReading {
	/** What recpack writes: the low 16 bits of the value (0 with no digit). */
	address: number;
	/** The argument has a hex digit; recpack takes one with none for 0. */
	hasDigit: boolean;
	/** The `$` or `&` passed over at its start, or ''. */
	prefix: '' | '$' | '&';
	/** A nonzero value with a minus sign: its two's complement is written. */
	negative: boolean;
	/** More than 16 significant hex digits: read as all ones. */
	tooLarge: boolean;
	/** The value needs more than 16 bits: the high ones are dropped. */
	wide: boolean;
	/** What follows the digits, which recpack does not read. */
	rest: string;
}

/**
 * Reads a start address as recpack reads its first argument, with the
 * library's own reader: leading white space, a `$` or `&`, a sign, `0x`,
 * hex digits up to the first other character, and then the low 16 bits.
 * A TypeError for anything but a string.
 */
export declare function readStartAddress(text: string): StartAddressReading;
