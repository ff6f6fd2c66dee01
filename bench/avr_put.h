/* avr_put.h: the benches' output on the AVR, through the USART that
 * simavr shows on its console: a text, and a number in decimal. For one
 * source file each, after <avr/io.h>. */
static void put(const char *s)
{
	for (; *s != 0; ++s) {
		while (!(UCSR0A & (1 << UDRE0)))
			;
		UDR0 = *s;
	}
}

static void put_number(unsigned long n)
{
	char digits[11];
	unsigned char i = sizeof digits - 1;

	digits[i] = 0;
	do
		digits[--i] = (char)('0' + n % 10);
	while ((n /= 10) != 0);
	put(digits + i);
}
