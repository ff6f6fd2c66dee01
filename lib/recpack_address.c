/* recpack_address.c: a start address written as text, read as recpack
 * reads its first argument, with what the reading dropped on the way.
 * The C library's strtoull in base 16 defines the value: white space, a
 * sign, a 0x prefix, hex digits up to the first other character; 0 with
 * no digit, all ones past 16 digits (64 bits). Read here without it, and
 * with no type of more than 32 bits, since only the low 16 bits and a
 * count of the digits matter. */
#include "recpack.h"

static int is_blank(char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

/* The value of a hex digit, or 16 for any other character. */
static unsigned int digit_value(char c)
{
	unsigned int u = (unsigned char)c;

	if (u - '0' < 10u)
		return u - '0';
	u |= 0x20;   /* A to F as a to f */
	if (u - 'a' < 6u)
		return u - 'a' + 10;
	return 16;
}

void recpack_read_address(const char *text, recpack_address_reading *reading)
{
	const char *at = text;
	const char *first;
	unsigned int low = 0;
	unsigned int digit;
	unsigned int significant = 0;   /* digits past the leading zeros, up to 17 */
	int negative;

	/* White space, and one $ or &; then what strtoull(at, &end, 16)
	 * reads, which passes over white space again. */
	reading->prefix = 0;
	for (;;) {
		while (is_blank(*at))
			at++;
		if (reading->prefix != 0 || (*at != '$' && *at != '&'))
			break;
		reading->prefix = *at++;
	}
	negative = *at == '-';
	if (negative || *at == '+')
		at++;
	if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X') && digit_value(at[2]) < 16)
		at += 2;
	for (first = at; (digit = digit_value(*at)) < 16; at++) {
		if (significant == 0 && digit == 0)
			continue;
		low = (low << 4) | digit;   /* of which the low 16 bits count */
		if (significant <= 16)
			significant++;
	}
	reading->rest = at;
	reading->has_digit = at != first;
	reading->too_large = significant > 16;
	reading->negative = negative && significant > 0;
	reading->wide = significant > 4 || reading->negative;
	if (reading->too_large)
		low = 0xFFFFu;
	else if (negative)
		low = 0u - low;
	reading->address = low & 0xFFFFu;
}
