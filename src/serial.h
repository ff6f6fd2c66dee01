// A serial line, as recsend uses it: opened raw at a rate, written, read a
// byte at a time, and given back with the settings it was found with. Each
// system's half is serial.cpp in its folder (posix/, win/).
#ifndef SERIAL_H
#define SERIAL_H

#include <cstddef>
#include <cstdio>

struct serial_line;

struct serial_settings {
	unsigned long baud;
	bool rtscts;  // hardware flow control
};

// What became of a step on the line, with the errno where the system gave
// one (0 where it did not).
enum class serial_failure : unsigned char {
	none,
	cannot_open,
	not_serial,      // no terminal or communications device
	rate_unknown,    // not a rate this system can set
	no_rtscts,       // this system has no hardware flow control to ask for
	cannot_set,      // the settings were refused, or not all of them taken
	cannot_write,
	cannot_read,
	cannot_drain,
	cannot_restore,  // the settings found could not be put back
};

struct serial_result {
	serial_failure failed;
	int error;
};

// Opens path without waiting for a carrier and sets it raw: 8 data bits,
// no parity, one stop bit, no software flow control, no byte changed
// either way. Until the line is closed, a signal that ends the process
// puts the settings found back first (and leaves what was not yet sent
// unsent).
serial_result open_serial_line(const char *path, serial_settings settings, serial_line **line);

// Writes all of size bytes, waiting as long as it takes.
serial_result write_serial(serial_line *line, const unsigned char *data, std::size_t size);

// Waits until every byte written has left.
serial_result drain_serial(serial_line *line);

// The next byte received, in *byte, waiting up to timeout_ms for one;
// *byte is -1 when none came.
serial_result read_serial_byte(serial_line *line, unsigned long timeout_ms, int *byte);

// Drains the line when sent_whole (otherwise discards what was not sent),
// puts the settings found back and closes it. The first failure is the
// result, but the settings are put back whatever failed.
serial_result close_serial_line(serial_line *line, bool sent_whole);

// A clock that only goes forward, in microseconds, and a pause on it.
unsigned long long microseconds_now();
void pause_microseconds(unsigned long long microseconds);

// Whether stream is a terminal (or a console), for a progress line.
bool is_terminal(std::FILE *stream);

#endif
