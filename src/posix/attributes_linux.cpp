// The attributes on Linux: each name flistxattr gives, those under system.
// (system.posix_acl_access, an NFS mount's system.nfs4_acl) being the ACL.
#include "attributes.h"
#include "attribute_list.h"
#include "platform.h"

#include <cstdlib>
#include <cstring>

#include <sys/types.h>
#include <sys/xattr.h>

struct attributes {
	attribute_list read;
};

static bool is_acl(const char *name)
{
	return std::strncmp(name, "system.", 7) == 0;
}

static long list(int fd, char *names, std::size_t size)
{
	long n = flistxattr(fd, names, size);
	// A file system that holds no attributes has none to carry.
	return n < 0 && errno == ENOTSUP ? 0 : n;
}

static long get(int fd, const char *name, char *value, std::size_t size)
{
	return fgetxattr(fd, name, value, size);
}

// Not a hash or signature of the bytes the file had, wrong for new ones,
// nor the capabilities granted to them, which the kernel takes away at
// any write.
static bool carried(const char *name)
{
	return std::strcmp(name, "security.ima") != 0 && std::strcmp(name, "security.evm") != 0 &&
	    std::strcmp(name, "security.capability") != 0;
}

// An attribute other than the ACL that is gone since it was listed, or
// that this user may not read, is not carried. An ACL gone since it was
// listed is a file that changed while it was read (ENODATA): it is read
// again.
static bool passed_over(const char *name, int error)
{
	return !is_acl(name) && (error == ENODATA || error == EACCES || error == EPERM || error == ENOTSUP);
}

int read_attributes(int fd, attributes **read_now)
{
	static const attribute_calls calls = {list, get, carried, passed_over};
	*read_now = nullptr;
	attribute_list list_read;
	int error = read_attribute_list(fd, calls, &list_read);
	if (error != 0 || list_read.count == 0) {
		free_attribute_list(&list_read);
		return error == ENODATA ? attributes_changed : error;
	}
	attributes *held = static_cast<attributes *>(std::malloc(sizeof *held));
	if (held == nullptr) {
		free_attribute_list(&list_read);
		return ENOMEM;
	}
	held->read = list_read;
	*read_now = held;
	return 0;
}

// Those whose name is_acl says, or the others.
static int give(const attributes *read, int fd, bool acl)
{
	for (std::size_t i = 0; read != nullptr && i < read->read.count; i++) {
		const attribute &a = read->read.list[i];
		if (is_acl(a.name) == acl && fsetxattr(fd, a.name, a.value, a.size, 0) != 0 &&
		    (acl || !refused_attribute(errno)))
			return last_error();
	}
	return 0;
}

int drop_inherited_acl(int fd)
{
	if (fremovexattr(fd, "system.posix_acl_access") == 0)
		return 0;
	return errno == ENODATA || errno == ENOTSUP ? 0 : last_error();
}

int give_acl(const attributes *read, int fd)
{
	return give(read, fd, true);
}

int give_other_attributes(const attributes *read, int fd)
{
	return give(read, fd, false);
}

void free_attributes(attributes *read)
{
	if (read == nullptr)
		return;
	free_attribute_list(&read->read);
	std::free(read);
}
