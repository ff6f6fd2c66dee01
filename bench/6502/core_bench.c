/* core_bench: the 6502 core fed a record image a byte a call, each payload
 * byte stored at its address, for bench/targets to count cycles under
 * sim65 -c; with NO_CORE (core_bench_loop.s), the same program without the
 * calls. The image must load where the program is not: above 3FFF. */
#include <stdio.h>
#include <unistd.h>

#include "recpack.h"
#include "rp6502.h"

unsigned char block[255];
void __fastcall__ run(unsigned char bytes);

int main(void)
{
	int got;
	unsigned char kind;

	rp6502_begin();
	while ((got = read(0, block, sizeof block)) > 0)
		run((unsigned char)got);
	kind = rp6502_finish();
	printf("%s, %lu bytes\n", kind == RECPACK_COMPLETE ? "complete" : "not decoded",
	    rp6502_event.count);
	return 0;
}
