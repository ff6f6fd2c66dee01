// One-byte writes and reads without the stream's lock: each stream belongs
// to the one thread.
#ifndef BYTE_IO_H
#define BYTE_IO_H

#include <cstdio>

inline int put_byte(int c, std::FILE *out) { return _putc_nolock(c, out); }
inline int get_byte(std::FILE *in) { return _getc_nolock(in); }

#endif
