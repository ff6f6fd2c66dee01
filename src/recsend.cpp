// recsend: check a record image, then send it down a serial line to a
// loader, raw, paced or answered record by record.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "record_image.h"
#include "serial.h"

// The longest whole image: every payload byte in a record of its own. One
// byte more shows an input longer than any image.
constexpr std::size_t longest_image = RECPACK_HEADER_SIZE + 4 * image_capacity + RECPACK_END_SIZE;
static unsigned char record_image[longest_image + 1];
static unsigned char memory_image[image_capacity];

constexpr int ack = 0x06, nak = 0x15;

// Pauses in microseconds, each after the bytes it names; they add up where
// they meet.
struct pacing {
	unsigned long byte;    // after each byte
	unsigned long record;  // after each record but the end record
	unsigned long length;  // after each record's length byte
};

struct profile {
	const char *name;
	pacing pauses;
};

// line-rate: for the loaders that keep up with the line, the project's own.
// per-record: for one that takes a record whole, then writes it to an
// EEPROM of 64-byte pages at up to 10 ms a page (a record spans up to 5).
static const profile profiles[] = {
    {"line-rate", {0, 0, 0}},
    {"per-record", {0, 50000, 0}},
};

struct options {
	serial_settings line = {115200, false};
	pacing pauses;
	bool ack = false;
	unsigned long timeout_ms = 2000;
	bool quiet = false;
	const char *device = nullptr;
	const char *image = nullptr;
};

static const char usage[] =
    "usage: recsend [--baud RATE] [--rtscts] [--profile line-rate|per-record] [--byte-delay US]"
    " [--record-delay US] [--length-delay US] [--ack] [--timeout MS] [--quiet]"
    " device record-image\n";

// Whether the progress line is on standard error, unended: a message
// goes on a line of its own.
static bool progress_unended;

static void end_progress_line()
{
	if (progress_unended)
		std::fputc('\n', stderr);
	progress_unended = false;
}

[[noreturn]] static void fail(const char *name, const char *what, const char *why)
{
	end_progress_line();
	if (why != nullptr)
		std::fprintf(stderr, "recsend: %s: %s: %s\n", name, what, why);
	else
		std::fprintf(stderr, "recsend: %s: %s\n", name, what);
	std::exit(1);
}

[[noreturn]] static void fail_usage()
{
	std::fputs(usage, stderr);
	std::exit(1);
}

static unsigned long number_of(const char *option, const char *text, unsigned long most)
{
	char *end;
	errno = 0;
	unsigned long n = std::strtoul(text, &end, 10);
	if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || n > most) {
		std::fprintf(stderr, "recsend: %s: not a number from 0 to %lu: %s\n", option, most, text);
		std::exit(1);
	}
	return n;
}

static const profile *profile_named(const char *name)
{
	for (const profile &p : profiles)
		if (std::strcmp(p.name, name) == 0)
			return &p;
	std::fprintf(stderr, "recsend: --profile: no profile %s (line-rate, per-record)\n", name);
	std::exit(1);
}

// A profile gives each pause; a pause named on its own, before or after
// it, wins.
static options parse_options(int argc, char *argv[])
{
	options o;
	const profile *chosen = &profiles[0];
	long byte_delay = -1, record_delay = -1, length_delay = -1;  // -1: the profile's
	int at = 1;
	for (; at < argc && argv[at][0] == '-' && argv[at][1] == '-'; at++) {
		const char *arg = argv[at];
		if (std::strcmp(arg, "--") == 0) {
			at++;
			break;
		}
		if (std::strcmp(arg, "--rtscts") == 0) {
			o.line.rtscts = true;
			continue;
		}
		if (std::strcmp(arg, "--ack") == 0) {
			o.ack = true;
			continue;
		}
		if (std::strcmp(arg, "--quiet") == 0) {
			o.quiet = true;
			continue;
		}
		// --name=value or --name value
		const char *equals = std::strchr(arg, '=');
		char name[32];
		std::size_t length = equals != nullptr ? static_cast<std::size_t>(equals - arg)
		                                       : std::strlen(arg);
		if (length >= sizeof name)
			fail_usage();
		std::memcpy(name, arg, length);
		name[length] = '\0';
		const char *value = equals != nullptr ? equals + 1 : at + 1 < argc ? argv[++at] : nullptr;
		if (value == nullptr)
			fail_usage();
		if (std::strcmp(name, "--baud") == 0)
			o.line.baud = number_of(name, value, 4000000);
		else if (std::strcmp(name, "--profile") == 0)
			chosen = profile_named(value);
		else if (std::strcmp(name, "--byte-delay") == 0)
			byte_delay = static_cast<long>(number_of(name, value, 60000000));
		else if (std::strcmp(name, "--record-delay") == 0)
			record_delay = static_cast<long>(number_of(name, value, 60000000));
		else if (std::strcmp(name, "--length-delay") == 0)
			length_delay = static_cast<long>(number_of(name, value, 60000000));
		else if (std::strcmp(name, "--timeout") == 0)
			o.timeout_ms = number_of(name, value, 3600000);
		else
			fail_usage();
	}
	if (argc - at != 2)
		fail_usage();
	o.pauses = chosen->pauses;
	if (byte_delay >= 0)
		o.pauses.byte = static_cast<unsigned long>(byte_delay);
	if (record_delay >= 0)
		o.pauses.record = static_cast<unsigned long>(record_delay);
	if (length_delay >= 0)
		o.pauses.length = static_cast<unsigned long>(length_delay);
	o.device = argv[at];
	o.image = argv[at + 1];
	return o;
}

// Reads the whole record image and checks it; any fault ends the run
// before the line is touched. Returns its size.
static std::size_t load_record_image(const char *path, record_image_check *check)
{
	bool standard = std::strcmp(path, "-") == 0;
	std::FILE *in = standard ? stdin : std::fopen(path, "rb");
	if (in == nullptr)
		fail(path, "cannot open", std::strerror(last_error()));
	int error = 0;
	std::size_t size = read_up_to(in, record_image, sizeof record_image, &error);
	if (std::fclose(in) != 0 && error == 0)
		error = last_error();
	if (error != 0)
		fail(path, "cannot read", std::strerror(error));
	*check = check_record_image(record_image, size, memory_image);
	if (check->fault != RECPACK_NO_FAULT) {
		print_record_image_fault("recsend", path, *check);
		std::exit(1);
	}
	return size;
}

struct progress {
	bool shown;
	unsigned long long started, last;  // microseconds
	std::size_t bytes, records;        // sent so far
	std::size_t all_bytes, all_records;
	unsigned long baud;
};

// bytes, records, rate, time left: at most five times a second, and at the
// end.
static void show_progress(progress *p, bool last)
{
	if (!p->shown)
		return;
	unsigned long long now = microseconds_now();
	if (!last && now - p->last < 200000)
		return;
	p->last = now;
	double seconds = static_cast<double>(now - p->started) / 1e6;
	// Before a rate can be measured, the line's own: ten bits a byte.
	double rate = seconds > 0.05 ? static_cast<double>(p->bytes) / seconds : p->baud / 10.0;
	unsigned long left = rate > 0
	    ? static_cast<unsigned long>(static_cast<double>(p->all_bytes - p->bytes) / rate + 0.5)
	    : 0;
	std::fprintf(stderr, "\rrecsend: %zu/%zu bytes, %zu/%zu records, %.0f bytes/s, %lu:%02lu left ",
	    p->bytes, p->all_bytes, p->records, p->all_records, rate, left / 60, left % 60);
	progress_unended = true;
	if (last)
		end_progress_line();
}

static const char *failure_words(serial_failure failed)
{
	switch (failed) {
	case serial_failure::cannot_open:
		return "cannot open";
	case serial_failure::not_serial:
		return "not a serial line";
	case serial_failure::rate_unknown:
		return "not a rate this system can set";
	case serial_failure::no_rtscts:
		return "this system has no hardware flow control (--rtscts)";
	case serial_failure::cannot_set:
		return "cannot set the line raw at that rate";
	case serial_failure::cannot_write:
		return "cannot write";
	case serial_failure::cannot_read:
		return "cannot read";
	case serial_failure::cannot_drain:
		return "cannot wait for the output to leave";
	case serial_failure::cannot_restore:
		return "cannot put its settings back";
	case serial_failure::none:
		break;
	}
	return "failed";
}

// A failure while the line is open: the settings go back first.
[[noreturn]] static void fail_on_line(serial_line *line, const char *device, serial_result why)
{
	close_serial_line(line, false);
	fail(device, failure_words(why.failed), why.error != 0 ? std::strerror(why.error) : nullptr);
}

// Writes size bytes, then, where pause is not 0, waits until they have
// left and pauses.
static void send(serial_line *line, const char *device, const unsigned char *data,
    std::size_t size, unsigned long pause)
{
	serial_result written = write_serial(line, data, size);
	if (written.failed == serial_failure::none && pause != 0)
		written = drain_serial(line);
	if (written.failed != serial_failure::none)
		fail_on_line(line, device, written);
	if (pause != 0)
		pause_microseconds(pause);
}

// The record at offset whole, its pauses in place: the length byte's after
// the mark and length, the record's after its last byte (none after the
// end record), the byte's after each.
static void send_record(serial_line *line, const options &o, std::size_t offset,
    std::size_t size, bool end)
{
	const unsigned char *record = record_image + offset;
	pacing p = o.pauses;
	unsigned long after_record = end ? 0 : p.record;
	bool has_length = offset != 0;
	if (p.byte != 0) {
		for (std::size_t i = 0; i < size; i++) {
			unsigned long pause = p.byte + (has_length && i == 1 ? p.length : 0) +
			    (i + 1 == size ? after_record : 0);
			send(line, o.device, record + i, 1, end && i + 1 == size ? 0 : pause);
		}
		return;
	}
	if (has_length && p.length != 0) {
		send(line, o.device, record, 2, p.length);
		record += 2;
		size -= 2;
	}
	send(line, o.device, record, size, after_record);
}

// The loader's answer to the data record at offset: ACK goes on, NAK or
// silence ends the send. Any other byte is passed over.
static void await_answer(serial_line *line, const options &o, std::size_t offset)
{
	unsigned long long deadline = microseconds_now() + o.timeout_ms * 1000ull;
	for (;;) {
		unsigned long long now = microseconds_now();
		unsigned long left = now < deadline ? static_cast<unsigned long>((deadline - now) / 1000) : 0;
		int byte;
		serial_result read = read_serial_byte(line, left, &byte);
		if (read.failed != serial_failure::none)
			fail_on_line(line, o.device, read);
		if (byte == ack)
			return;
		if (byte == nak || byte < 0) {
			close_serial_line(line, false);
			end_progress_line();
			if (byte == nak)
				std::fprintf(stderr, "recsend: %s: the loader refused (NAK) the record at offset %zu\n",
				    o.device, offset);
			else
				std::fprintf(stderr, "recsend: %s: no answer to the record at offset %zu in %lu ms\n",
				    o.device, offset, o.timeout_ms);
			std::exit(1);
		}
	}
}

int main(int argc, char *argv[])
{
	use_binary_standard_streams();
	if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
	    is_system_help_option(argv[1]))) {
		std::fputs(usage, stdout);
		return std::fclose(stdout) == 0 ? 0 : 1;
	}
	if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
		std::fputs("recsend " RECPACK_VERSION "\n", stdout);
		return std::fclose(stdout) == 0 ? 0 : 1;
	}
	options o = parse_options(argc, argv);
	record_image_check check;
	std::size_t size = load_record_image(o.image, &check);

	serial_line *line;
	serial_result opened = open_serial_line(o.device, o.line, &line);
	if (opened.failed == serial_failure::rate_unknown) {
		std::fprintf(stderr, "recsend: %s: %lu baud: %s\n", o.device, o.line.baud,
		    failure_words(opened.failed));
		return 1;
	}
	if (opened.failed != serial_failure::none)
		fail(o.device, failure_words(opened.failed),
		    opened.error != 0 ? std::strerror(opened.error) : nullptr);

	progress shown = {!o.quiet && is_terminal(stderr), microseconds_now(), 0, 0, 0, size,
	    check.data_records, o.line.baud};
	send_record(line, o, 0, RECPACK_HEADER_SIZE, false);
	for (std::size_t at = RECPACK_HEADER_SIZE; at < size;) {
		unsigned length = record_image[at + 1];
		std::size_t record_size = length != 0 ? length + 3u : RECPACK_END_SIZE;
		send_record(line, o, at, record_size, length == 0);
		if (length != 0 && o.ack)
			await_answer(line, o, at);
		shown.bytes = at + record_size;
		shown.records += length != 0;
		show_progress(&shown, false);
		at += record_size;
	}
	serial_result closed = close_serial_line(line, true);
	if (closed.failed != serial_failure::none)
		fail(o.device, failure_words(closed.failed),
		    closed.error != 0 ? std::strerror(closed.error) : nullptr);
	show_progress(&shown, true);
	return 0;
}
