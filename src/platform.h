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

// What became of a step on a file: done, or the failure a program reports,
// with the system's error number where it gave one. Each system's half
// returns it from where the failure happened (Windows' errors as the errno
// that stands for them), and the programs word it.
enum class failure : unsigned char {
	none,
	cannot_open,
	cannot_read,
	cannot_write,        // the output is as it was
	cut_short,           // cannot write, written in place: the file is cut where a write failed
	kept_whole,          // cannot write, and the file read is lost: new_file holds all of the output
	new_file_left,       // cannot write, the output as it was; new_file could not be removed
	only_part_read,      // cannot write over an input not read whole: nothing was
	changed_while_read,  // cannot write over an input that changed since it was read: nothing was
	no_attribute_room,   // cannot write, the output as it was: its attributes do not fit the new file
	replaced_not_synced, // the output is in place, but its directory could not be synced
	written_file_left,   // the output is in place, but new_file could not be removed
};

struct file_result {
	failure failed;
	int error;             // errno, or 0 where the system gave no reason
	const char *new_file;  // the new file's path, as the output's was given
};

constexpr file_result succeeded = {failure::none, 0, nullptr};

constexpr file_result failed(failure what, int error)
{
	return {what, error, nullptr};
}

// The errno of the call that has just failed, never 0: a failure is never
// taken for success.
int last_error();

// Reads what the input has at hand, from one byte up to size, waiting only
// until there is some: 0 at its end, or when a read has failed (then *error
// is its errno; otherwise it is left as it was). It reads below the
// stream's buffer, so the stream must not have been read before.
std::size_t read_some(std::FILE *in, unsigned char *buffer, std::size_t size,
    int *error);

// Reads until size bytes have arrived, the input has ended or a read has
// failed (*error: its errno, or 0). It asks for no more than is still
// wanted, so whatever reads the same input next gets every byte after
// these. The stream must not have been read before.
std::size_t read_up_to(std::FILE *in, unsigned char *buffer, std::size_t size,
    int *error);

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
	unsigned long long size;
	unsigned long long modified;  // the time of the last write to its bytes, in the system's units
};

file_id stream_file_id(std::FILE *stream);

// Where the next read of the stream's file begins (reading below the
// stream's buffer, as read_some does): 0 for what has no such place, as a
// pipe.
unsigned long long read_offset(std::FILE *stream);

// Whether an output path leads to the regular file input was: always when
// the input was read by this very name (named_as_input), otherwise when
// the name leads there now.
bool leads_to_input(const char *path, bool named_as_input, file_id input);

// An output over the file that was read: where it is and the new file
// beside it, held by the system's half so that no name is looked up twice.
struct replacement;

// Where an output written in place holds all of its bytes until it is
// closed (size: at least one more than they are), so that they go out in
// one flush, which stops at its first failed write; output_size: how many
// they will be.
struct hold_buffer {
	char *bytes;
	std::size_t size;
	std::size_t output_size;
};

// Opens the output over the input that path leads to, by one of the ways
// that replacement_table.h sets out: a new file beside it, or the file
// itself, untouched until the close, with the output held in hold. *made
// says which, for the close. Whatever the name leads to now must be the
// file that was read, as it was read; otherwise nothing is written.
file_result open_over_input(const char *path, file_id input, hold_buffer hold,
    std::FILE **stream, replacement **made);

// Writes the output and puts it in place of the file read, provided the
// name still leads to that file, unchanged: each failure's result is
// replacement_table.h's.
file_result close_replacement(std::FILE *stream, replacement *made);

#endif
