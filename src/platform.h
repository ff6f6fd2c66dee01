// What differs between the systems the tools run on: POSIX (Linux, macOS,
// the BSDs) and Windows. Nothing else in the tools tests the platform.
#ifndef PLATFORM_H
#define PLATFORM_H

#include <cstdio>

// Standard input, output and error carry bytes unchanged: no line-end or
// end-of-file translation.
void use_binary_standard_streams();

// One-byte writes and reads without the stream's lock: each stream belongs
// to the one thread.
#ifdef _WIN32
inline int put_byte(int c, std::FILE *out) { return _putc_nolock(c, out); }
inline int get_byte(std::FILE *in) { return _getc_nolock(in); }
#else
inline int put_byte(int c, std::FILE *out) { return putc_unlocked(c, out); }
inline int get_byte(std::FILE *in) { return getc_unlocked(in); }
#endif

#endif
