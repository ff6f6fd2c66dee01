/* recpack_encode.c: the record image encoder, one record a call. */
#include "recpack.h"

unsigned int recpack_put_header(unsigned char *out, unsigned int start_address)
{
	unsigned char high = (unsigned char)(start_address >> 8);
	unsigned char low = (unsigned char)start_address;

	out[0] = RECPACK_RECORD_MARK;
	out[1] = high;
	out[2] = low;
	out[3] = RECPACK_CHECKSUM(high + low);
	return RECPACK_HEADER_SIZE;
}

unsigned int recpack_put_data(unsigned char *out, const unsigned char *payload,
    unsigned int length)
{
	unsigned char s, i, n;

	if (length == 0 || length > RECPACK_PAYLOAD_LIMIT)
		return 0;
	n = (unsigned char)length;
	out[0] = RECPACK_RECORD_MARK;
	out[1] = n;
	s = n;
	for (i = 0; i != n; ++i)
		s += out[2 + i] = payload[i];
	out[2 + n] = RECPACK_CHECKSUM(s);
	return length + 3;
}

unsigned int recpack_put_end(unsigned char *out)
{
	out[0] = RECPACK_RECORD_MARK;
	out[1] = 0;
	out[2] = 0;
	return RECPACK_END_SIZE;
}
