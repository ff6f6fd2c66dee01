// The attributes on FreeBSD and NetBSD: the ACL, POSIX.1e or NFSv4 as the
// file system keeps them, through acl_get_fd_np and acl_set_fd_np, and the
// extended attributes of the user namespace.
#include "attributes.h"
#include "attribute_list.h"
#include "platform.h"

#include <cstdlib>
#include <cstring>

#include <sys/types.h>
#include <sys/acl.h>
#include <sys/extattr.h>
#include <unistd.h>

struct attributes {
	acl_t acl;  // null where the file has none beyond its mode
	acl_type_t acl_type;
	attribute_list read;
};

#ifdef _PC_ACL_NFS4
static acl_type_t acl_type_of(int fd)
{
	return fpathconf(fd, _PC_ACL_NFS4) > 0 ? ACL_TYPE_NFS4 : ACL_TYPE_ACCESS;
}
#else
static acl_type_t acl_type_of(int)
{
	return ACL_TYPE_ACCESS;
}
#endif

// extattr_list_fd gives each name after a byte of its length; the list
// is made as flistxattr's, each name ending in '\0', in the same room.
static long list(int fd, char *names, std::size_t size)
{
	ssize_t n = extattr_list_fd(fd, EXTATTR_NAMESPACE_USER, names, size);
	if (n < 0)
		return errno == EOPNOTSUPP ? 0 : -1;
	for (ssize_t at = 0; names != nullptr && at < n;) {
		unsigned char length = static_cast<unsigned char>(names[at]);
		if (at + 1 + length > n) {
			errno = ERANGE;  // cut short: read again
			return -1;
		}
		std::memmove(names + at, names + at + 1, length);
		names[at + length] = '\0';
		at += length + 1;
	}
	return n;
}

static long get(int fd, const char *name, char *value, std::size_t size)
{
	return extattr_get_fd(fd, EXTATTR_NAMESPACE_USER, name, value, size);
}

static bool carried(const char *)
{
	return true;
}

static bool passed_over(const char *, int error)
{
	return error == ENOATTR || error == EACCES || error == EPERM || error == EOPNOTSUPP;
}

// The file's ACL, unless it says no more than the mode does.
static int read_acl(int fd, attributes *held)
{
	held->acl_type = acl_type_of(fd);
	held->acl = acl_get_fd_np(fd, held->acl_type);
	if (held->acl == nullptr)
		return errno == EOPNOTSUPP || errno == EINVAL ? 0 : last_error();
	int trivial = 0;
	if (acl_is_trivial_np(held->acl, &trivial) != 0)
		return last_error();
	if (trivial) {
		acl_free(held->acl);
		held->acl = nullptr;
	}
	return 0;
}

int read_attributes(int fd, attributes **read_now)
{
	static const attribute_calls calls = {list, get, carried, passed_over};
	*read_now = nullptr;
	attributes *held = static_cast<attributes *>(std::malloc(sizeof *held));
	if (held == nullptr)
		return ENOMEM;
	held->read = {nullptr, nullptr, 0};
	int error = read_acl(fd, held);
	if (error == 0)
		error = read_attribute_list(fd, calls, &held->read);
	if (error != 0) {
		free_attributes(held);
		return error;
	}
	*read_now = held;
	return 0;
}

// The ACL the directory gave, stripped to what the mode says.
int drop_inherited_acl(int fd)
{
	acl_type_t type = acl_type_of(fd);
	acl_t inherited = acl_get_fd_np(fd, type);
	if (inherited == nullptr)
		return errno == EOPNOTSUPP || errno == EINVAL ? 0 : last_error();
	acl_t stripped = acl_strip_np(inherited, 0);
	int error = stripped != nullptr && acl_set_fd_np(fd, stripped, type) == 0 ? 0 : last_error();
	if (stripped != nullptr)
		acl_free(stripped);
	acl_free(inherited);
	return error;
}

int give_acl(const attributes *read, int fd)
{
	if (read == nullptr || read->acl == nullptr)
		return 0;
	return acl_set_fd_np(fd, read->acl, read->acl_type) == 0 ? 0 : last_error();
}

int give_other_attributes(const attributes *read, int fd)
{
	for (std::size_t i = 0; read != nullptr && i < read->read.count; i++) {
		const attribute &a = read->read.list[i];
		if (extattr_set_fd(fd, EXTATTR_NAMESPACE_USER, a.name, a.value, a.size) < 0 &&
		    !refused_attribute(errno))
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
