/* For the page's serial suite: preloaded into Chromium (LD_PRELOAD), so
 * that the pseudo-terminal it takes for a serial port loses what it has
 * sent no more than a line would.
 *
 * Chromium flushes both queues, tcflush(TCIOFLUSH), each time a page
 * closes a port, and discards the transmit queue, tcflush(TCOFLUSH), when
 * a page aborts its writer. On a UART that queue holds only what has not
 * yet left on the wire; what has left is at the far end. A pty has no such
 * queue (tcdrain returns at once): what its slave has written waits in the
 * kernel's buffer for the master's reader, and flushing the slave's output
 * throws that away, however fast the reader is, since the kernel moves it
 * to the reader in a worker of ordinary priority. So here, on a pty's
 * slave only, the output queue is taken as sent: nothing in it is
 * discarded, and the input queue is flushed as asked. Every other call
 * goes through unchanged. Each flush of both queues, the port's close,
 * is logged with its time (CLOCK_MONOTONIC, in microseconds) to the file
 * RECPACK_PTY_LOG names, where one is named, for the suite to see when
 * the page closed the port. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static void log_close(void)
{
	const char *path = getenv("RECPACK_PTY_LOG");
	struct timespec t;
	char line[32];
	int fd, n;
	if (path == 0 || clock_gettime(CLOCK_MONOTONIC, &t) != 0)
		return;
	n = snprintf(line, sizeof line, "%lld\n",
	    (long long)t.tv_sec * 1000000 + (long long)(t.tv_nsec / 1000));
	fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
	if (fd < 0)
		return;
	if (write(fd, line, (size_t)n) != n) {
		/* The suite finds no line and fails: nothing to do here. */
	}
	close(fd);
}

/* Linux's pty slaves: majors 136 to 143. */
static int is_pty_slave(int fd)
{
	struct stat s;
	return fstat(fd, &s) == 0 && S_ISCHR(s.st_mode) && major(s.st_rdev) >= 136 && major(s.st_rdev) <= 143;
}

int tcflush(int fd, int queue)
{
	int (*flush)(int, int);
	*(void **)&flush = dlsym(RTLD_NEXT, "tcflush");
	if (flush == 0) {
		errno = ENOSYS;
		return -1;
	}
	if ((queue == TCOFLUSH || queue == TCIOFLUSH) && is_pty_slave(fd)) {
		if (queue == TCOFLUSH)
			return 0;
		log_close();
		queue = TCIFLUSH;
	}
	return flush(fd, queue);
}
