// Extended attributes read from a file, through a system's calls.
#include "attribute_list.h"
#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// A list or a value that grows between the call that sizes it and the one
// that reads it is read again, a few times: past that it is moving.
constexpr int read_attempts = 4;

// The list of names (name null), or a value.
static long call(const attribute_calls &calls, int fd, const char *name, char *buffer,
    std::size_t size)
{
	return name == nullptr ? calls.list(fd, buffer, size) : calls.get(fd, name, buffer, size);
}

// The list or a value, in a buffer of its size: *size 0 and no buffer
// where there is nothing.
static int read_sized(const attribute_calls &calls, int fd, const char *name, char **bytes,
    std::size_t *size)
{
	*bytes = nullptr;
	*size = 0;
	for (int attempt = 0; attempt < read_attempts; attempt++) {
		long wanted = call(calls, fd, name, nullptr, 0);
		if (wanted < 0)
			return last_error();
		if (wanted == 0 && name == nullptr)
			return 0;
		std::size_t room = wanted > 0 ? static_cast<std::size_t>(wanted) : 1;
		char *buffer = static_cast<char *>(std::malloc(room));
		if (buffer == nullptr)
			return ENOMEM;
		long got = call(calls, fd, name, buffer, static_cast<std::size_t>(wanted));
		if (got >= 0) {
			*bytes = buffer;
			*size = static_cast<std::size_t>(got);
			return 0;
		}
		int error = last_error();
		std::free(buffer);
		if (error != ERANGE)
			return error;
	}
	return ESTALE;
}

int read_attribute_list(int fd, const attribute_calls &calls, attribute_list *read)
{
	*read = {nullptr, nullptr, 0};
	std::size_t size;
	int error = read_sized(calls, fd, nullptr, &read->names, &size);
	if (error != 0 || size == 0) {
		free_attribute_list(read);
		return error;
	}
	std::size_t count = 0;
	for (std::size_t at = 0; at < size; at += strnlen(read->names + at, size - at) + 1)
		count++;
	read->list = static_cast<attribute *>(std::malloc(count * sizeof *read->list));
	if (read->list == nullptr)
		error = ENOMEM;
	for (std::size_t at = 0; at < size && error == 0; at += strnlen(read->names + at, size - at) + 1) {
		const char *name = read->names + at;
		attribute *next = &read->list[read->count];
		if (strnlen(name, size - at) == size - at)
			error = ESTALE;  // a name cut short: the list is not the system's
		else if (calls.read(name) && (error = read_sized(calls, fd, name, &next->value, &next->size)) == 0)
			read->list[read->count++].name = name;
		else if (calls.passed_over(name, error))
			error = 0;
	}
	if (error != 0)
		free_attribute_list(read);
	return error;
}

void free_attribute_list(attribute_list *read)
{
	for (std::size_t i = 0; i < read->count; i++)
		std::free(read->list[i].value);
	std::free(read->list);
	std::free(read->names);
	*read = {nullptr, nullptr, 0};
}
