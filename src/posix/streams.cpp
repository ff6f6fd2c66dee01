// The standard streams and reading, on POSIX systems: Linux, macOS, the
// BSDs.
#include "platform.h"

#include <cerrno>

#include <unistd.h>

void use_binary_standard_streams()
{
}

bool is_system_help_option(const char *)
{
	return false;
}

std::size_t read_some(std::FILE *in, unsigned char *buffer, std::size_t size,
    int *error)
{
	ssize_t n;
	do
		n = read(fileno(in), buffer, size);
	while (n < 0 && errno == EINTR);
	if (n < 0) {
		*error = last_error();
		return 0;
	}
	return static_cast<std::size_t>(n);
}
