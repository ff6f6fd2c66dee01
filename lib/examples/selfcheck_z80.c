/* selfcheck on the Z80 (sdcc -mz80, run under sz80): the CPU halts with
 * 0x5A at 0x9000, to say the check ran, and its result at 0x9001, for the
 * simulator to show. */
#include "selfcheck.h"

volatile __at(0x9000) unsigned char selfcheck_report[2];

void main(void)
{
	selfcheck_report[1] = selfcheck();
	selfcheck_report[0] = 0x5A;
	__asm__("halt");
}
