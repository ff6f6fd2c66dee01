// Extended attributes read from a file, each system's way, and held until
// they are given to the new file.
#ifndef ATTRIBUTE_LIST_H
#define ATTRIBUTE_LIST_H

#include <cstddef>

struct attribute {
	const char *name;  // in attribute_list::names
	char *value;
	std::size_t size;
};

struct attribute_list {
	char *names;  // each ending in '\0'
	attribute *list;
	std::size_t count;
};

// A system's calls, as flistxattr and fgetxattr: the count of bytes read,
// or, with no room given, wanted; -1 with errno. list gives the names each
// ending in '\0'.
struct attribute_calls {
	long (*list)(int fd, char *names, std::size_t size);
	long (*get)(int fd, const char *name, char *value, std::size_t size);
	// Whether a name's value is read, or error, from reading it, is no
	// failure and the attribute is passed over.
	bool (*read)(const char *name);
	bool (*passed_over)(const char *name, int error);
};

// 0, or the errno of the failure. An empty list holds nothing to free.
int read_attribute_list(int fd, const attribute_calls &calls, attribute_list *read);

void free_attribute_list(attribute_list *read);

#endif
