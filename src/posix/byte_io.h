// One-byte writes and reads without the stream's lock: each stream belongs
// to the one thread.
#ifndef BYTE_IO_H
#define BYTE_IO_H

#include <cstdio>

inline int put_byte(int c, std::FILE *out) { return putc_unlocked(c, out); }
inline int get_byte(std::FILE *in) { return getc_unlocked(in); }

#endif
