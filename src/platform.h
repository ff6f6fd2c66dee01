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

// Reads until size bytes have arrived, the input has ended or a read has
// failed (then *failed is set). It reads below the stream's buffer and asks
// for no more than is still wanted, so whatever reads the same input next
// gets every byte after these. The stream must not have been read before.
std::size_t read_up_to(std::FILE *in, unsigned char *buffer, std::size_t size,
    bool *failed);

// Which regular file a stream or a path is, to tell whether two names lead
// to the same file. Anything else (a pipe, a device, a missing file) is
// never the same as anything.
struct file_id {
	bool regular;
	unsigned long long device;
	unsigned long long index;
	unsigned long links;  // names the file has
};

file_id stream_file_id(std::FILE *stream);
file_id path_file_id(const char *path);

// A new, empty file in the directory of the file that path leads to (its
// links followed), with that file's permission bits, owner and group.
// *new_path and *target_path are allocated for the caller to free. Returns
// nullptr when none can be made there, or not with that owner and group.
std::FILE *create_file_beside(const char *path, char **new_path, char **target_path);

// Makes what was written to stream durable; the stream stays open.
bool sync_stream(std::FILE *stream);

// Puts the file at new_path in the place of the one at target_path, with
// errno EBUSY or EXDEV where the target cannot be renamed over.
bool replace_file(const char *new_path, const char *target_path);

// Until called again, a signal that ends the process removes the file at
// path first (nullptr: none). Signals that were ignored stay ignored.
void remove_on_signal(const char *path);

#endif
