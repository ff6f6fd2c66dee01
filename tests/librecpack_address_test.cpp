// recpack_read_address: every form of a start address, with what the
// reading says it dropped, and the value and the end of the digits held
// against the C library's strtoull, which recpack once called itself.
#include "recpack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

// One text and the reading expected of it. wide means the value, taken as an unsigned 64-bit
// number after any minus, exceeds FFFF, so "-1" is wide; too_large means the digits overflow 64
// bits. negative stays false for "-0" and for a minus with no digits after it.
struct address_case {
	const char *text;
	unsigned address;
	bool has_digit;
	char prefix;
	bool negative;
	bool too_large;
	bool wide;
	const char *rest;
};

// What strtoull reads where recpack_read_address says it begins: after
// the blanks and the one $ or &, if any.
std::string after_prefix(const char *text)
{
	// These six blanks are the ones strtoull skips in the C locale. Without a prefix the text is
	// returned from its start, as strtoull skips them itself.
	const char *first = text + std::strspn(text, " \t\n\v\f\r");
	return *first == '$' || *first == '&' ? first + 1 : text;
}

} // namespace

TEST(recpack_read_address, reads_each_form_and_says_what_it_dropped)
{
	// A minus wraps modulo 10000 hex: "-C000" gives 10000 - C000 = 4000. Seventeen digits
	// overflow, and the address is then FFFF with or without a minus, since strtoull gives its
	// largest value for both.
	const address_case cases[] = {
	    {"C000", 0xC000, true, 0, false, false, false, ""},
	    {"c000", 0xC000, true, 0, false, false, false, ""},
	    {"0xC000", 0xC000, true, 0, false, false, false, ""},
	    {"0XC000", 0xC000, true, 0, false, false, false, ""},
	    {"$C000", 0xC000, true, '$', false, false, false, ""},
	    {"&C000", 0xC000, true, '&', false, false, false, ""},
	    {"  C000", 0xC000, true, 0, false, false, false, ""},
	    {"\t\n\v\f\r 1234", 0x1234, true, 0, false, false, false, ""},
	    {"+10", 0x10, true, 0, false, false, false, ""},
	    {"-1", 0xFFFF, true, 0, true, false, true, ""},
	    {"-C000", 0x4000, true, 0, true, false, true, ""},
	    {"-0", 0, true, 0, false, false, false, ""},
	    {"12345", 0x2345, true, 0, false, false, true, ""},
	    {"8000h", 0x8000, true, 0, false, false, false, "h"},
	    {"0x", 0, true, 0, false, false, false, "x"},
	    {"0xg", 0, true, 0, false, false, false, "xg"},
	    {"$-1", 0xFFFF, true, '$', true, false, true, ""},
	    {"$ 10", 0x10, true, '$', false, false, false, ""},
	    {" $0x1F", 0x1F, true, '$', false, false, false, ""},
	    {"$$C000", 0, false, '$', false, false, false, "$C000"},
	    {"&&1", 0, false, '&', false, false, false, "&1"},
	    {"x1", 0, false, 0, false, false, false, "x1"},
	    {"", 0, false, 0, false, false, false, ""},
	    {"-", 0, false, 0, false, false, false, ""},
	    {"- 1", 0, false, 0, false, false, false, " 1"},
	    {"+-1", 0, false, 0, false, false, false, "-1"},
	    {"0x-1", 0, true, 0, false, false, false, "x-1"},
	    {"-$C000", 0, false, 0, false, false, false, "$C000"},
	    {"8000$C000", 0x8000, true, 0, false, false, false, "$C000"},
	    {"00000000000000000001", 1, true, 0, false, false, false, ""},
	    {"000000000000000000000000000000ABCD", 0xABCD, true, 0, false, false, false, ""},
	    {"FFFFFFFFFFFFFFFF", 0xFFFF, true, 0, false, false, true, ""},
	    {"10000000000000000", 0xFFFF, true, 0, false, true, true, ""},
	    {"-10000000000000000", 0xFFFF, true, 0, true, true, true, ""},
	    {"123456789ABCDEF0", 0xDEF0, true, 0, false, false, true, ""},
	    {"-123456789ABCDEF0", 0x2110, true, 0, true, false, true, ""},
	    {"10000", 0, true, 0, false, false, true, ""},
	    {" +0x7f ", 0x7F, true, 0, false, false, false, " "},
	    {"$C000 and more", 0xC000, true, '$', false, false, false, " and more"},
	};
	for (const address_case &c : cases) {
		recpack_address_reading r;
		// Filled beforehand so that a member left unwritten shows: a flag expected false would
		// read as true.
		std::memset(&r, 0xA5, sizeof r);
		recpack_read_address(c.text, &r);
		SCOPED_TRACE(std::string("\"") + c.text + "\"");
		EXPECT_EQ(r.address, c.address);
		EXPECT_EQ(r.has_digit != 0, c.has_digit);
		EXPECT_EQ(r.prefix, c.prefix);
		EXPECT_EQ(r.negative != 0, c.negative);
		EXPECT_EQ(r.too_large != 0, c.too_large);
		EXPECT_EQ(r.wide != 0, c.wide);
		EXPECT_STREQ(r.rest, c.rest);
		// Compares pointers, not characters: rest must point into the caller's own text. For
		// "8000h" that is text + 5 - 1, the h.
		EXPECT_EQ(r.rest, c.text + std::strlen(c.text) - std::strlen(c.rest));
	}
}

// Texts made of the characters that matter, and a few that do not:
// the value's low 16 bits and, where there are digits, where they end,
// as strtoull gives them.
TEST(recpack_read_address, gives_what_strtoull_reads)
{
	const char alphabet[] = " \t$&+-0xX1Ffg9";
	std::mt19937 random(26);
	// Up to 24 characters, so that some texts can hold more than the 16 digits that fit 64 bits.
	std::uniform_int_distribution<std::size_t> length(0, 24);
	// Both bounds are included, and sizeof counts the closing NUL, so the last index is sizeof -
	// 2.
	std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
	for (int n = 0; n < 200000; n++) {
		std::string text(length(random), ' ');
		for (char &c : text)
			c = alphabet[pick(random)];
		recpack_address_reading r;
		recpack_read_address(text.c_str(), &r);
		// A named copy, because end points into it and is used below. rest points into text
		// instead, so the two are compared by content.
		const std::string read = after_prefix(text.c_str());
		char *end = nullptr;
		const unsigned long long value = std::strtoull(read.c_str(), &end, 16);
		ASSERT_EQ(r.address, value & 0xFFFF) << '"' << text << '"';
		// With no digits strtoull sets end back to its start, while rest may lie past blanks and a
		// sign, so only the lack of a conversion is checked.
		if (r.has_digit)
			ASSERT_STREQ(r.rest, end) << '"' << text << '"';
		else
			ASSERT_EQ(end, read.c_str()) << '"' << text << '"';
		ASSERT_EQ(r.wide != 0, value > 0xFFFF) << '"' << text << '"';
	}
}
