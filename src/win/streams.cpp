// The standard streams and reading, on Windows.
#include "platform.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <io.h>

// Switches the standard streams to untranslated bytes and reads input straight from the
// descriptor, bypassing stdio's buffer.
void use_binary_standard_streams()
{
	_setmode(_fileno(stdin), _O_BINARY);
	_setmode(_fileno(stdout), _O_BINARY);
	_setmode(_fileno(stderr), _O_BINARY);
}

bool is_system_help_option(const char *arg)
{
	return std::strcmp(arg, "/?") == 0;
}

std::size_t read_some(std::FILE *in, unsigned char *buffer, std::size_t size,
    int *error)
{
	// _read returns its count as an int, so a larger request is cut and comes back short.
	unsigned want = size > 0x40000000 ? 0x40000000 : static_cast<unsigned>(size);
	int n = _read(_fileno(in), buffer, want);
	// End of file also returns 0; only a failure sets *error.
	if (n < 0) {
		*error = last_error();
		return 0;
	}
	return static_cast<std::size_t>(n);
}
