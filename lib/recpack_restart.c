/* recpack_restart.c: a new image with the record buffer and the window
 * kept. An object of its own, so that a loader that never calls it links
 * none of it; built with any compiler, it serves the C decoder and
 * recpack_decode.s alike. */
#include "recpack.h"

void recpack_restart(recpack_decoder *decoder)
{
	unsigned char *buffer = decoder->buffer;
	unsigned short first = decoder->window_first;
	unsigned short size = decoder->window_size;

	recpack_begin(decoder, buffer);
	decoder->window_first = first;
	decoder->window_size = size;
}
