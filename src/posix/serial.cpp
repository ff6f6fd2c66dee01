// The serial line on POSIX systems, through termios.
#include "serial.h"
#include "signals.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

struct serial_line {
	int fd;
	termios found;  // as the line was opened: put back at the close
};

// One line at a time, so that a signal's handler knows what to put back.
static serial_line the_line;

struct rate {
	unsigned long baud;
	speed_t speed;
};

// The common rates, each where the system has its constant.
static const rate rates[] = {
    {300, B300}, {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

static bool speed_of(unsigned long baud, speed_t *speed)
{
	for (const rate &r : rates)
		if (r.baud == baud) {
			*speed = r.speed;
			return true;
		}
	return false;
}

static serial_result failed(serial_failure what, int error)
{
	return {what, error};
}

// Async-signal-safe: what is still queued is dropped, so that it does not
// go out under the settings put back.
static void put_back_now()
{
	tcflush(the_line.fd, TCIOFLUSH);
	tcsetattr(the_line.fd, TCSANOW, &the_line.found);
}

// Raw, 8N1, with the receiver on and the modem lines ignored (so that no
// carrier is waited for, and none lost hangs the line up); the rest of
// c_cflag (HUPCL) and c_line as found.
static void make_raw(termios *t, speed_t speed, bool rtscts)
{
	t->c_iflag = 0;
	t->c_oflag = 0;
	t->c_lflag = 0;
	t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
	t->c_cflag |= CS8 | CREAD | CLOCAL;
#ifdef CRTSCTS
	if (rtscts)
		t->c_cflag |= CRTSCTS;
	else
		t->c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#else
	(void)rtscts;
#endif
	t->c_cc[VMIN] = 1;
	t->c_cc[VTIME] = 0;
	cfsetispeed(t, speed);
	cfsetospeed(t, speed);
}

// What of c_cflag make_raw sets; a driver may change the rest.
#ifdef CRTSCTS
constexpr tcflag_t raw_cflag = CSIZE | PARENB | CSTOPB | CREAD | CLOCAL | CRTSCTS;
#else
constexpr tcflag_t raw_cflag = CSIZE | PARENB | CSTOPB | CREAD | CLOCAL;
#endif

// Whether the line took all that make_raw asked: tcsetattr succeeds when
// it takes any of it.
static bool took(const termios &asked, const termios &now)
{
	return now.c_iflag == asked.c_iflag && now.c_oflag == asked.c_oflag &&
	    now.c_lflag == asked.c_lflag && (now.c_cflag & raw_cflag) == (asked.c_cflag & raw_cflag) &&
	    cfgetospeed(&now) == cfgetospeed(&asked) && cfgetispeed(&now) == cfgetispeed(&asked);
}

serial_result open_serial_line(const char *path, serial_settings settings, serial_line **line)
{
	speed_t speed;
	if (!speed_of(settings.baud, &speed))
		return failed(serial_failure::rate_unknown, 0);
#ifndef CRTSCTS
	if (settings.rtscts)
		return failed(serial_failure::no_rtscts, 0);
#endif
	int fd;
	do
		fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
	while (fd < 0 && errno == EINTR);
	if (fd < 0)
		return failed(serial_failure::cannot_open, errno);
	termios found;
	if (tcgetattr(fd, &found) != 0) {
		int error = errno;
		close(fd);
		return failed(serial_failure::not_serial, error);
	}
	int flags = fcntl(fd, F_GETFL);
	if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
		int error = errno;
		close(fd);
		return failed(serial_failure::cannot_open, error);
	}
	termios raw = found;
	make_raw(&raw, speed, settings.rtscts);

	// Held, so that no signal comes between the change and its undo.
	sigset_t former;
	block_signals(&former);
	the_line = {fd, found};
	arm_undo(put_back_now);
	termios now;
	bool set = false;
	int error = 0;  // where the line took only part of it
	if (tcsetattr(fd, TCSANOW, &raw) != 0 || tcgetattr(fd, &now) != 0)
		error = errno;
	else
		set = took(raw, now);
	if (set)
		tcflush(fd, TCIFLUSH);  // nothing from before the send is taken for an answer
	else {
		put_back_now();
		disarm();
		close(fd);
	}
	restore_signal_mask(&former);
	if (!set)
		return failed(serial_failure::cannot_set, error);
	*line = &the_line;
	return {serial_failure::none, 0};
}

serial_result write_serial(serial_line *line, const unsigned char *data, std::size_t size)
{
	while (size != 0) {
		ssize_t n = write(line->fd, data, size);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return failed(serial_failure::cannot_write, n < 0 ? errno : EIO);
		data += n;
		size -= static_cast<std::size_t>(n);
	}
	return {serial_failure::none, 0};
}

serial_result drain_serial(serial_line *line)
{
	int drained;
	do
		drained = tcdrain(line->fd);
	while (drained != 0 && errno == EINTR);
	if (drained != 0)
		return failed(serial_failure::cannot_drain, errno);
	return {serial_failure::none, 0};
}

serial_result read_serial_byte(serial_line *line, unsigned long timeout_ms, int *byte)
{
	unsigned long long deadline = microseconds_now() + timeout_ms * 1000ull;
	*byte = -1;
	for (;;) {
		// What has come is taken even once the time is up.
		unsigned long long now = microseconds_now();
		unsigned long long left = now < deadline ? (deadline - now + 999) / 1000 : 0;
		pollfd wait = {line->fd, POLLIN, 0};
		int ready = poll(&wait, 1, left > 60000 ? 60000 : static_cast<int>(left));
		if (ready < 0 && errno != EINTR)
			return failed(serial_failure::cannot_read, errno);
		if (ready <= 0) {
			if (left == 0)
				return {serial_failure::none, 0};
			continue;
		}
		unsigned char b;
		ssize_t n = read(line->fd, &b, 1);
		if (n == 1) {
			*byte = b;
			return {serial_failure::none, 0};
		}
		if (n < 0 && errno == EINTR)
			continue;
		return failed(serial_failure::cannot_read, n < 0 ? errno : EIO);
	}
}

serial_result close_serial_line(serial_line *line, bool sent_whole)
{
	serial_result result = {serial_failure::none, 0};
	if (sent_whole)
		result = drain_serial(line);
	sigset_t former;
	block_signals(&former);
	if (!sent_whole || result.failed != serial_failure::none)
		tcflush(line->fd, TCIOFLUSH);
	if (tcsetattr(line->fd, TCSANOW, &line->found) != 0 &&
	    result.failed == serial_failure::none)
		result = failed(serial_failure::cannot_restore, errno);
	disarm();
	restore_signal_mask(&former);
	if (close(line->fd) != 0 && errno != EINTR && result.failed == serial_failure::none)
		result = failed(serial_failure::cannot_write, errno);
	return result;
}

unsigned long long microseconds_now()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return static_cast<unsigned long long>(t.tv_sec) * 1000000ull +
	    static_cast<unsigned long long>(t.tv_nsec) / 1000;
}

void pause_microseconds(unsigned long long microseconds)
{
	unsigned long long until = microseconds_now() + microseconds;
	for (unsigned long long now; (now = microseconds_now()) < until;) {
		unsigned long long left = until - now;
		timespec wait = {static_cast<time_t>(left / 1000000),
		    static_cast<long>(left % 1000000 * 1000)};
		nanosleep(&wait, nullptr);
	}
}

bool is_terminal(std::FILE *stream)
{
	return isatty(fileno(stream)) == 1;
}
