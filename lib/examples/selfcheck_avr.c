/* selfcheck on the AVR (avr-gcc, run under simavr): the result goes out
 * on the first UART, which simavr shows, and the CPU sleeps for good. */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

#include "selfcheck.h"

static void put(const char *s)
{
	for (; *s != 0; ++s) {
		while (!(UCSR0A & (1 << UDRE0)))
			;
		UDR0 = *s;
	}
}

int main(void)
{
	unsigned char result;
	char failed[] = "selfcheck failed 0\n";

	UCSR0B = 1 << TXEN0;
	result = selfcheck();
	if (result == 0) {
		put("selfcheck ok\n");
	} else {
		failed[sizeof failed - 3] = (char)('0' + result);
		put(failed);
	}
	cli();
	sleep_cpu();
	return 0;
}
