// What differs between the systems the tools run on: POSIX (Linux, macOS,
// the BSDs) and Windows, each in a folder of its own (posix/, win/), of
// which the build takes one. Nothing else in the tools tests the platform.
#ifndef PLATFORM_H
#define PLATFORM_H

#include <cstddef>
#include <cstdio>

// Standard input, output and error carry bytes unchanged: no line-end or
// end-of-file translation.
void use_binary_standard_streams();

// Whether arg is the system's own way to ask for help, besides --help and
// -h: /? on Windows, where no file can have that name; none on POSIX,
// where /? is a path like any other.
bool is_system_help_option(const char *arg);

// One-byte writes and reads without the stream's lock, inline: put_byte
// and get_byte, from the header of the system's own folder.
#include "byte_io.h"

// Reads what the input has at hand, from one byte up to size, waiting only
// until there is some: 0 at its end, or when a read has failed (then
// *failed is set). It reads below the stream's buffer, so the stream must
// not have been read before.
std::size_t read_some(std::FILE *in, unsigned char *buffer, std::size_t size,
    bool *failed);

// Reads until size bytes have arrived, the input has ended or a read has
// failed (then *failed is set). It asks for no more than is still wanted,
// so whatever reads the same input next gets every byte after these. The
// stream must not have been read before.
std::size_t read_up_to(std::FILE *in, unsigned char *buffer, std::size_t size,
    bool *failed);

// Which regular file a stream is, as it was when read: to tell whether an
// output name still leads to it, and what a file that replaces it keeps.
// Anything else (a pipe, a device) is never the same as anything.
struct file_id {
	bool regular;
	unsigned long long device;
	unsigned long long index;
	unsigned long links;  // names the file has
	unsigned long mode;   // permission bits, owner and group (POSIX)
	unsigned long owner;
	unsigned long group;
};

file_id stream_file_id(std::FILE *stream);

// An output over the file that was read: where it is and the new file
// beside it, held by the system's half so that no name is looked up twice.
struct replacement;

enum output_state {
	output_other,         // not the file that was read: open it as any output
	output_replacing,     // *stream is a new file, put in its place when closed
	output_in_place,      // *stream is the file itself, truncated
	output_open_failed,   // errno says why
	output_write_failed,  // errno says why; the file is as it was
};

// For an output path, when input was a regular file: whether path leads
// to it (named_as_input: the input was read by this very name, so it has
// to), and if so a new file beside it with its owner, group and mode, or
// the file itself, truncated, where the system allows no new one.
output_state open_over_input(const char *path, bool named_as_input, file_id input,
    std::FILE **stream, replacement **made);

// Flushes, syncs and closes stream, then puts the new file in place of the
// one read, provided the name still leads to that file. False, with errno,
// when any of that failed: the new file is then gone and the input as it
// was, except where the input could only be rewritten from the new file
// and that failed: then *kept is the new file's path, whole.
bool close_replacement(std::FILE *stream, replacement *made, const char **kept);

#endif
