// The attributes on macOS: the extended ACL, through acl_get_fd_np and
// acl_set_fd_np, and each extended attribute flistxattr gives.
#include "attributes.h"
#include "attribute_list.h"
#include "platform.h"

#include <cstdlib>
#include <cstring>

#include <sys/types.h>
#include <sys/acl.h>

struct attributes {
	acl_t acl;  // null where the file has none
	attribute_list read;
};

#if __has_include(<sys/xattr.h>)
#include <sys/xattr.h>

static long list(int fd, char *names, std::size_t size)
{
	long n = flistxattr(fd, names, size, 0);
	return n < 0 && errno == ENOTSUP ? 0 : n;
}

static long get(int fd, const char *name, char *value, std::size_t size)
{
	return fgetxattr(fd, name, value, size, 0, 0);
}

static int set(int fd, const attribute &a)
{
	return fsetxattr(fd, a.name, a.value, a.size, 0, 0);
}
#else
// Built with headers that lack them (zig's, cross-compiling): the ACL
// alone is carried.
static long list(int, char *, std::size_t)
{
	return 0;
}

static long get(int, const char *, char *, std::size_t)
{
	errno = ENOTSUP;
	return -1;
}

static int set(int, const attribute &)
{
	errno = ENOTSUP;
	return -1;
}
#endif

static bool carried(const char *)
{
	return true;
}

// Gone since it was listed, or not for this user to read.
static bool passed_over(const char *, int error)
{
	return error == ENOATTR || error == EACCES || error == EPERM || error == ENOTSUP;
}

int read_attributes(int fd, attributes **read_now)
{
	static const attribute_calls calls = {list, get, carried, passed_over};
	*read_now = nullptr;
	attributes *held = static_cast<attributes *>(std::malloc(sizeof *held));
	if (held == nullptr)
		return ENOMEM;
	held->acl = acl_get_fd_np(fd, ACL_TYPE_EXTENDED);
	// None, or none that this file system holds.
	int error = held->acl == nullptr && errno != ENOENT && errno != ENOTSUP ? last_error() : 0;
	if (error == 0)
		error = read_attribute_list(fd, calls, &held->read);
	else
		held->read = {nullptr, nullptr, 0};
	if (error != 0) {
		free_attributes(held);
		return error;
	}
	*read_now = held;
	return 0;
}

// An empty extended ACL takes away every entry the directory gave.
int drop_inherited_acl(int fd)
{
	acl_t empty = acl_init(0);
	if (empty == nullptr)
		return last_error();
	int error = acl_set_fd_np(fd, empty, ACL_TYPE_EXTENDED) == 0 || errno == ENOTSUP ? 0 : last_error();
	acl_free(empty);
	return error;
}

int give_acl(const attributes *read, int fd)
{
	if (read == nullptr || read->acl == nullptr)
		return 0;
	return acl_set_fd_np(fd, read->acl, ACL_TYPE_EXTENDED) == 0 ? 0 : last_error();
}

int give_other_attributes(const attributes *read, int fd)
{
	for (std::size_t i = 0; read != nullptr && i < read->read.count; i++) {
		const attribute &a = read->read.list[i];
		if (set(fd, a) != 0 && !refused_attribute(errno))
			return last_error();
	}
	return 0;
}

void free_attributes(attributes *read)
{
	if (read == nullptr)
		return;
	if (read->acl != nullptr)
		acl_free(read->acl);
	free_attribute_list(&read->read);
	std::free(read);
}
