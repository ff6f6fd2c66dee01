// measure: run a command many times; print its median wall time in
// microseconds and its peak resident memory in KiB.
// usage: measure runs output-file command [argument ...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

static double now_us()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

int main(int argc, char *argv[])
{
	if (argc < 4) {
		std::fprintf(stderr, "usage: measure runs output-file command [argument ...]\n");
		return 2;
	}
	int runs = std::atoi(argv[1]);
	std::vector<double> times;
	long peak_kib = 0;
	for (int i = 0; i < runs; i++) {
		double start = now_us();
		pid_t pid = fork();
		if (pid == 0) {
			int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
			if (fd < 0 || dup2(fd, 1) < 0)
				_exit(127);
			close(fd);
			execvp(argv[3], argv + 3);
			_exit(127);
		}
		int status;
		rusage usage;
		if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
		    WEXITSTATUS(status) != 0) {
			std::fprintf(stderr, "measure: %s failed\n", argv[3]);
			return 1;
		}
		times.push_back(now_us() - start);
		peak_kib = std::max(peak_kib, usage.ru_maxrss);
	}
	std::sort(times.begin(), times.end());
	std::printf("%.0f %ld\n", times[times.size() / 2], peak_kib);
	return 0;
}
