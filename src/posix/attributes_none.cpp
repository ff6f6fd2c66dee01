// The attributes where the system has none to carry: no ACL and no
// extended attributes (OpenBSD), or no way to read them that the build
// knows of.
#include "attributes.h"

int read_attributes(int, attributes **read)
{
	*read = nullptr;
	return 0;
}

int drop_inherited_acl(int)
{
	return 0;
}

int give_acl(const attributes *, int)
{
	return 0;
}

int give_other_attributes(const attributes *, int)
{
	return 0;
}

void free_attributes(attributes *)
{
}
