// recpack's encoder into memory, for the suites that check its bytes or
// feed them to a decoder.
#ifndef ENCODER_SUPPORT_H
#define ENCODER_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "record_image.h"

inline std::vector<unsigned char> encoded(std::int32_t start_address,
    const std::vector<unsigned char> &image)
{
	char *buffer = nullptr;
	std::size_t size = 0;
	std::FILE *out = open_memstream(&buffer, &size);
	write_record_image(out, start_address, image.data(), image.size());
	std::fclose(out);
	std::vector<unsigned char> written(buffer, buffer + size);
	std::free(buffer);
	return written;
}

#endif
