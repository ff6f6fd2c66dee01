// What the file that was read carries besides its bytes, owner and mode:
// its ACL and its other extended attributes, read through a descriptor of
// it and given to the new file through the new file's descriptor. Each
// system's way is in a file of its own, attributes_SYSTEM.cpp, of which
// the build takes one.
#ifndef ATTRIBUTES_H
#define ATTRIBUTES_H

#include <cerrno>

struct attributes;

// Whether error is the system refusing an attribute (to this user, on this
// file system, or of that size), which another time would refuse again.
inline bool refused_attribute(int error)
{
	return error == EPERM || error == EACCES || error == ENOTSUP || error == EOPNOTSUPP ||
	    error == EINVAL || error == E2BIG || error == ERANGE;
}

// Whether error is the new file's room for attributes running out: the
// run says so.
inline bool no_attribute_room(int error)
{
	return error == ENOSPC || error == EDQUOT;
}

// Not an errno: the attributes changed while they were read (an ACL
// listed was gone when read), to be read again.
constexpr int attributes_changed = -2;

// Reads fd's attributes into *read (null where it has none): 0,
// attributes_changed, or the errno of a failed read.
int read_attributes(int fd, attributes **read);

// Takes away from the new file at fd the ACL its directory gave it (a
// default ACL's), so that it has only what the file read gives it: 0, or
// the errno of the failure.
int drop_inherited_acl(int fd);

// Gives the new file at fd the ACL read: 0 where there was none or it is
// given, otherwise the errno of the refusal.
int give_acl(const attributes *read, int fd);

// Gives the new file at fd the other attributes read, those that the
// system lets this user give it and that say nothing of the bytes they
// came with (a hash or a signature of them, or file capabilities, which
// were granted to those bytes): 0, or the errno of a failure that is not
// such a refusal.
int give_other_attributes(const attributes *read, int fd);

void free_attributes(attributes *read);

#endif
