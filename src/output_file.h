// A named output file. Written over the file that was read, it is first
// written whole beside it and only then put in its place, so a failed write
// never costs the input.
#ifndef OUTPUT_FILE_H
#define OUTPUT_FILE_H

#include <cstdio>

#include "platform.h"

// The input as it was read: by which name, which file, and whether all of
// it was read (otherwise writing over it would cut it).
struct input_file {
	const char *path;
	file_id id;
	bool whole;
};

struct output_file {
	std::FILE *stream;
	replacement *replacing;  // when it is to take the place of the input
	char *held;              // all of an output written in place, until the close
};

// Opens path for writing, created or truncated, or, when it is the input
// file, as a new file beside it: where one can be made with all the file's
// owner, access and attributes, and the file has no other name; otherwise
// the file itself, which then holds the size bytes to come until the
// close. Where the name no longer leads to the file read, no new file
// could be made for want of room, or the input was not read whole, it
// cannot be written, and nothing was.
file_result open_output_file(output_file *out, const char *path, const input_file &input,
    std::size_t size);

// Flushes and closes the file and puts a replacement in place. When any of
// that failed a replacement is removed and the file it was for stays as it
// was, unless the result names the new file.
file_result close_output_file(output_file *out);

// Flushes stream: cannot_write when that, or an earlier write, failed.
file_result flush_stream(std::FILE *stream);

// Flushes and closes stream, with the first failure of either.
file_result close_stream(std::FILE *stream);

#endif
