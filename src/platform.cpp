// What the systems share of making a file beside another; the rest is in
// posix/platform.cpp and win/platform.cpp, of which CMake builds one.
#include "platform.h"
#include "platform_system.h"

#include <cstdlib>
#include <cstring>

// "DIR/.recpack.XXXXXX" for "DIR/NAME": hidden while it is being written,
// and short, so that any name that fits has room beside it.
static char *name_beside(const char *target)
{
	std::size_t dir_length = std::strlen(target);
	while (dir_length > 0 && !is_separator(target[dir_length - 1]))
		dir_length--;
	static const char name[] = ".recpack.XXXXXX";
	char *path = static_cast<char *>(std::malloc(dir_length + sizeof name));
	if (path == nullptr)
		return nullptr;
	std::memcpy(path, target, dir_length);
	std::memcpy(path + dir_length, name, sizeof name);
	return path;
}

std::FILE *create_file_beside(const char *path, char **new_path, char **target_path)
{
	char *target = resolve_links(path);
	char *name = target ? name_beside(target) : nullptr;
	std::FILE *stream = name ? create_file_like(name, target) : nullptr;
	if (stream == nullptr) {
		std::free(name);
		std::free(target);
		return nullptr;
	}
	*new_path = name;
	*target_path = target;
	return stream;
}

