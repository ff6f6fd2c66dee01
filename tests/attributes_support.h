// Extended attributes and ACLs of the scratch directory's files, through
// the system calls themselves (Linux's): no ACL tools needed.
#ifndef ATTRIBUTES_SUPPORT_H
#define ATTRIBUTES_SUPPORT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/xattr.h>
#endif

using attribute_bytes = std::vector<unsigned char>;

// An entry of a POSIX ACL, as Linux keeps it: tag, permission bits, and
// the user or group for a named entry.
struct acl_entry {
	std::uint16_t tag;
	std::uint16_t permissions;
	std::uint32_t id = 0xFFFFFFFF;
};
constexpr std::uint16_t acl_user_obj = 0x01, acl_user = 0x02, acl_group_obj = 0x04,
			acl_mask = 0x10, acl_other = 0x20;

// system.posix_acl_access's value: version 2, then each entry (in the
// order of their tags and ids) little-endian.
inline attribute_bytes posix_acl(const std::vector<acl_entry> &entries)
{
	attribute_bytes value = {2, 0, 0, 0};
	auto put = [&](std::uint32_t field, int size) {
		for (int i = 0; i < size; i++)
			value.push_back(static_cast<unsigned char>(field >> 8 * i));
	};
	for (const acl_entry &e : entries) {
		put(e.tag, 2);
		put(e.permissions, 2);
		put(e.id, 4);
	}
	return value;
}

// security.capability's value (version 2) that grants CAP_DAC_READ_SEARCH,
// permitted and effective: a program that reads any file.
const attribute_bytes dac_read_search_capability = {0x01, 0x00, 0x00, 0x02, 0x04, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

#ifdef __linux__
inline bool set_attribute(const std::string &path, const std::string &name,
    const attribute_bytes &value)
{
	return lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// The value, or nothing where the file has no such attribute.
inline std::optional<attribute_bytes> attribute_of(const std::string &path, const std::string &name)
{
	attribute_bytes value(65536);
	ssize_t n = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
	if (n < 0)
		return std::nullopt;
	value.resize(static_cast<std::size_t>(n));
	return value;
}
#else
inline bool set_attribute(const std::string &, const std::string &, const attribute_bytes &)
{
	return false;
}

inline std::optional<attribute_bytes> attribute_of(const std::string &, const std::string &)
{
	return std::nullopt;
}
#endif

#endif
