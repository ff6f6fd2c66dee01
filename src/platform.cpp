#include "platform.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

void use_binary_standard_streams()
{
	_setmode(_fileno(stdin), _O_BINARY);
	_setmode(_fileno(stdout), _O_BINARY);
	_setmode(_fileno(stderr), _O_BINARY);
}

#else

void use_binary_standard_streams()
{
}

#endif
