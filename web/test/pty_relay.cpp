// For the page's serial suite: the far end of a serial line. Opens a
// pseudo-terminal, sets it raw and holds its slave open (so that the
// page's closing the port is no hang-up here), and says the slave's path
// on a line of standard output. Then, until standard input ends, each
// read from the line goes to standard output as a line "MICROSECONDS HEX"
// (the time it was read, on CLOCK_MONOTONIC, and its bytes in hex), and
// each byte of standard input goes to the line, as a loader's answer.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

static unsigned long long now_us()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return static_cast<unsigned long long>(t.tv_sec) * 1000000ull +
	    static_cast<unsigned long long>(t.tv_nsec) / 1000;
}

static bool write_all(int fd, const unsigned char *data, ssize_t size)
{
	while (size > 0) {
		ssize_t n = write(fd, data, static_cast<size_t>(size));
		if (n <= 0)
			return false;
		data += n;
		size -= n;
	}
	return true;
}

int main()
{
	int master = posix_openpt(O_RDWR | O_NOCTTY);
	if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
		return 1;
	const char *path = ptsname(master);
	int slave = path != nullptr ? open(path, O_RDWR | O_NOCTTY) : -1;
	termios raw;
	if (slave < 0 || tcgetattr(slave, &raw) != 0)
		return 1;
	cfmakeraw(&raw);
	if (tcsetattr(slave, TCSANOW, &raw) != 0)
		return 1;
	std::printf("%s\n", path);
	std::fflush(stdout);
	pollfd fds[2] = {{master, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
	unsigned char buffer[4096];
	for (;;) {
		if (poll(fds, 2, -1) < 0)
			return 1;
		if (fds[0].revents & POLLIN) {
			ssize_t n = read(master, buffer, sizeof buffer);
			unsigned long long at = now_us();
			if (n <= 0)
				return 1;
			std::printf("%llu ", at);
			for (ssize_t i = 0; i < n; i++)
				std::printf("%02x", buffer[i]);
			std::printf("\n");
			if (std::fflush(stdout) != 0)
				return 1;
		}
		if (fds[1].revents & (POLLIN | POLLHUP)) {
			ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
			if (n <= 0)
				break;
			if (!write_all(master, buffer, n))
				return 1;
		}
	}
	close(slave);
	return std::fclose(stdout) == 0 ? 0 : 1;
}
