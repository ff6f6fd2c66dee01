// What the systems' halves share: reading up to a size, and the new
// file's name. The rest is in posix/ and win/, of which CMake builds one.
#include "platform.h"
#include "platform_system.h"

#include <cerrno>

int last_error()
{
	return errno != 0 ? errno : EIO;
}

std::size_t read_up_to(std::FILE *in, unsigned char *buffer, std::size_t size,
    int *error)
{
	std::size_t count = 0;
	*error = 0;
	while (count < size) {
		std::size_t n = read_some(in, buffer + count, size - count, error);
		if (n == 0)
			break;
		count += n;
	}
	return count;
}

void name_new_file(char (&name)[new_name_size], unsigned long long seed, unsigned attempt)
{
	static const char prefix[] = ".recpack.";
	static const char letters[] =
	    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
	// splitmix64: neighbouring seeds and attempts give unrelated names.
	unsigned long long x = seed + 0x9E3779B97F4A7C15ull * (attempt + 1ull);
	x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
	x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
	x ^= x >> 31;
	unsigned long at = 0;
	for (; prefix[at] != '\0'; at++)
		name[at] = prefix[at];
	for (; at + 1 < new_name_size; at++) {
		name[at] = letters[x % (sizeof letters - 1)];
		x /= sizeof letters - 1;
	}
	name[at] = '\0';
}
