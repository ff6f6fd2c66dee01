/* run6502: an NMOS 6502 that counts every cycle, with a UART of one
 * receive register, for the tests of the 6502 loader and core.
 *
 * usage: run6502 [options] PROGRAM [ARGUMENT...]
 *
 * PROGRAM is a program for cc65's sim6502 target (its 12-byte header, the
 * load and start addresses in it), or with --raw ADDRESS a plain binary,
 * loaded there and started at the reset vector (or --pc). Its calls to
 * FFF4-FFF9 (open, close, read, write, the arguments, exit) are served as
 * cc65's sim6502 library makes them, standard input and output included.
 *
 * Timing: each instruction takes its documented cycles, with one more for
 * an indexed read or (zp),Y read that crosses a page, one for a branch
 * taken and one more for a branch taken into another page. A read or a
 * write of the UART happens at the instruction's last cycle.
 *
 * The UART (--uart 6551@ADDRESS or 6850@ADDRESS): 6551 registers data,
 * status, command, control; 6850 status/control, data. Status bits:
 * receive register full, overrun, framing error, transmit register empty.
 * A byte that arrives while the register is full is lost and sets the
 * overrun flag; reading the data register empties the register and clears
 * the error flags, an overrun's once a status read has shown it. Bytes come at --baud (10 bits a byte, 8N1) and --clock
 * (Hz), back to back from the moment the program first reads the status,
 * from --feed FILE, or from a pseudo-terminal (--pty LINK: its slave is
 * linked at LINK for a sender to open), read without stopping the clock:
 * what arrives is queued at line rate; with nothing queued the simulated
 * clock keeps to the wall's. Bytes the program transmits go to
 * --transmit FILE, or back to the pseudo-terminal. --frame-error N marks
 * the Nth byte fed (from 0) with a framing error. --answers: the file's
 * sender waits after each data record for the program's answer, goes on
 * after an ACK (06), and stops at anything else. --saturate: each byte is
 * in the register the moment the last one is read, for the cycles a byte
 * takes (--report gives them; --gaps FILE writes each, a line a byte,
 * from the second on: the cycles from the last byte's read to its own).
 *
 * At the end: --dump FIRST LAST FILE writes that memory to FILE; --cycles
 * prints "N cycles" as sim65 -c does; --report prints to standard error
 * the cycles, bytes received and read, overruns, and the most and mean
 * cycles from one read of the data register to the next. --stop-at
 * ADDRESS ends the run when the program reaches it (status 100, "reached
 * ADDRESS"); --limit CYCLES ends it there (status 2, as sim65 -x). As
 * sim65 -c, the count leaves out the instruction that jumped to exit.
 *
 * The status is the program's exit code; 1 for a fault of the simulator
 * (an opcode that is not documented, a file that cannot be read). */
#define _XOPEN_SOURCE 700
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef unsigned long long cycles_t;

static unsigned char mem[65536];
static unsigned char a, x, y, s, p;
static unsigned int pc;
static cycles_t clock_now;      /* cycles so far, the current instruction's excluded */
static unsigned int cost;       /* the current instruction's cycles */
static unsigned int last_cost;  /* the last one's */
static unsigned long page_branches;  /* branches taken into another page */
/* Those taken to another page than the branch's opcode's: where sim65
 * counts the extra cycle, so that its count is this one's less
 * page_branches plus these. */
static unsigned long opcode_page_branches;
static int paravirtual = 1;
static unsigned int c_sp;       /* the C stack pointer's zero-page address */
static char **guest_args;
static int guest_argc;

enum { FLAG_C = 1, FLAG_Z = 2, FLAG_I = 4, FLAG_D = 8, FLAG_B = 16, FLAG_U = 32, FLAG_V = 64, FLAG_N = 128 };

/* The UART. */
enum { UART_NONE, UART_6551, UART_6850 };
enum { RX_FULL, RX_OVERRUN, RX_FRAMING, TX_EMPTY };
static int uart_kind = UART_NONE;
static unsigned int uart_base;
static unsigned long clock_hz = 1000000, baud = 115200;
static int saturate;
static cycles_t saturate_next;  /* --saturate: the next byte is there from then */
static cycles_t pty_polled;
static unsigned char rx_data, rx_full, rx_overrun, rx_framing, overrun_seen;
static unsigned char uart_command, uart_control;
static int line_started;
static cycles_t line_start;     /* where byte 0's start bit begins */
static unsigned char *queue;    /* the bytes fed, those to come included */
static size_t queue_size, queue_cap, queue_next;  /* next to arrive */
static cycles_t *arrival;       /* each queued byte's cycle in the register */
static long frame_error_at = -1;
static int answers;             /* --answers: the feed waits for ACK or NAK */
static size_t hold_at = (size_t)-1;  /* the byte the feed waits before */
static unsigned long received, reads, overruns;
static cycles_t last_read;
static cycles_t most_between, total_between;
static unsigned long betweens;
static FILE *feed_file;
static int pty_fd = -1;
static FILE *transmit_file;
static FILE *gaps_file;         /* --gaps: the cycles between reads, a line each */
static cycles_t tx_busy_until;  /* the transmitter shifts a byte until then */
static unsigned long transmitted;

static void die(const char *what)
{
	fprintf(stderr, "run6502: %s\n", what);
	exit(1);
}

/* The cycle at which the byte k after start ends its stop bit. */
static cycles_t byte_end(cycles_t start, size_t k)
{
	return start + ((cycles_t)(k + 1) * 10 * clock_hz + baud - 1) / baud;
}

static void queue_byte(unsigned char byte, cycles_t earliest)
{
	if (queue_size == queue_cap) {
		queue_cap = queue_cap ? queue_cap * 2 : 4096;
		queue = realloc(queue, queue_cap);
		arrival = realloc(arrival, queue_cap * sizeof *arrival);
		if (!queue || !arrival)
			die("out of memory");
	}
	queue[queue_size] = byte;
	/* Back to back after the byte before it, or from when it was read
	 * off the pseudo-terminal if the line had gone quiet. */
	if (queue_size == 0 || arrival[queue_size - 1] + (byte_end(0, 0)) < earliest) {
		line_start = earliest;
		arrival[queue_size] = byte_end(earliest, 0);
	} else {
		arrival[queue_size] = arrival[queue_size - 1] + byte_end(0, 1) - byte_end(0, 0);
	}
	++queue_size;
}

static double wall_seconds(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Bytes from the pseudo-terminal, as many as have come, queued from now.
 * With none to come, the simulated clock keeps to the wall's: a real
 * 6502 waiting for a sender is never ahead of it, and the loader's quiet
 * line must be as long as the sender's pause. */
static void poll_pty(cycles_t now)
{
	static double wall_start = -1;
	static cycles_t cycle_start;
	unsigned char buffer[4096];
	ssize_t got;
	size_t i;

	if (pty_fd < 0 || queue_size - queue_next > 2 * sizeof buffer)
		return;
	if (wall_start < 0) {
		wall_start = wall_seconds();
		cycle_start = now;
	}
	if (queue_next == queue_size && !rx_full) {
		double ahead = (double)(now - cycle_start) / (double)clock_hz -
		    (wall_seconds() - wall_start);

		if (ahead > 0.001) {
			struct pollfd p = {pty_fd, POLLIN, 0};

			poll(&p, 1, (int)(ahead * 1000));
		}
	}
	got = read(pty_fd, buffer, sizeof buffer);
	if (got > 0) {
		for (i = 0; i < (size_t)got; ++i)
			queue_byte(buffer[i], now);
	}
}

/* Moves the line on to cycle now: each byte whose stop bit has ended
 * lands in the receive register, or is lost there. */
static void advance_line(cycles_t now)
{
	if (!line_started)
		return;
	if (saturate) {
		if (!rx_full && queue_next < queue_size && now >= saturate_next) {
			rx_data = queue[queue_next++];
			rx_full = 1;
			++received;
		}
		return;
	}
	if (pty_fd >= 0 && now >= pty_polled + 256) {
		pty_polled = now;
		poll_pty(now);
	}
	while (queue_next < queue_size && arrival[queue_next] <= now && queue_next != hold_at) {
		if (rx_full) {
			rx_overrun = 1;
			++overruns;
		} else {
			rx_data = queue[queue_next];
			rx_full = 1;
			rx_framing = (long)queue_next == frame_error_at;
			++received;
		}
		++queue_next;
	}
}

/* --answers: where the data record that begins at a ends, the bytes
 * after its checksum; past the header first. The end record ends the
 * waits. */
static size_t next_hold(size_t at)
{
	if (at == 0)
		at = 4;
	if (at + 1 >= queue_size || queue[at + 1] == 0)
		return (size_t)-1;
	return at + 3 + queue[at + 1];
}

/* The program answered the record before hold_at: an ACK lets the
 * sender go on, from when it has read it; a NAK stops it. */
static void answer(unsigned char byte, cycles_t now)
{
	size_t i;

	if (byte != 0x06) {
		queue_size = queue_next;
		return;
	}
	for (i = hold_at; i < queue_size; ++i)
		arrival[i] = byte_end(now, i - hold_at);
	hold_at = next_hold(hold_at);
}

static void start_line(cycles_t now)
{
	size_t i, size;

	if (line_started)
		return;
	line_started = 1;
	line_start = now;
	if (saturate) {
		saturate_next = now;
		return;
	}
	/* The file's bytes, already queued from cycle 0, move to now. */
	size = queue_size;
	queue_size = 0;
	for (i = 0; i < size; ++i)
		queue_byte(queue[i], now);
	if (answers)
		hold_at = next_hold(0);
}

static unsigned char uart_status_bits(const unsigned char bits[4])
{
	unsigned char status = 0;

	if (rx_full)
		status |= bits[RX_FULL];
	if (rx_overrun)
		status |= bits[RX_OVERRUN];
	if (rx_framing)
		status |= bits[RX_FRAMING];
	if (clock_now + cost - 1 >= tx_busy_until)
		status |= bits[TX_EMPTY];
	return status;
}

static const unsigned char bits_6551[4] = {0x08, 0x04, 0x02, 0x10};
static const unsigned char bits_6850[4] = {0x01, 0x20, 0x10, 0x02};

/* Which register an address is, -1 for none. */
static int uart_register(unsigned int address)
{
	unsigned int span = uart_kind == UART_6551 ? 4 : 2;

	if (uart_kind == UART_NONE || address < uart_base || address >= uart_base + span)
		return -1;
	return (int)(address - uart_base);
}

static int is_data_register(int reg)
{
	return uart_kind == UART_6551 ? reg == 0 : reg == 1;
}

static unsigned char uart_read(int reg)
{
	cycles_t now = clock_now + cost - 1;

	if (!is_data_register(reg))
		start_line(now);
	advance_line(now);
	if (is_data_register(reg)) {
		unsigned char byte = rx_data;

		if (rx_full) {
			++reads;
			if (reads > 1) {
				cycles_t between = now - last_read;

				total_between += between;
				if (gaps_file)
					fprintf(gaps_file, "%llu\n", between);
				++betweens;
				if (between > most_between)
					most_between = between;
			}
			last_read = now;
		}
		rx_full = 0;
		rx_framing = 0;
		/* An overrun the program has not seen in the status stays, to be
		 * seen at the next status read, as a 6850 reports it. */
		if (overrun_seen)
			rx_overrun = 0;
		overrun_seen = 0;
		saturate_next = now + 1;
		return byte;
	}
	if (uart_kind == UART_6551 && reg != 1)
		return reg == 2 ? uart_command : uart_control;
	overrun_seen = rx_overrun;
	return uart_status_bits(uart_kind == UART_6551 ? bits_6551 : bits_6850);
}

static void uart_write(int reg, unsigned char value)
{
	cycles_t now = clock_now + cost - 1;

	if (is_data_register(reg)) {
		unsigned char byte = value;

		/* Written while the last is still shifting out, it waits. */
		if (tx_busy_until < now)
			tx_busy_until = now;
		tx_busy_until += byte_end(0, 1) - byte_end(0, 0);
		++transmitted;
		if (answers && queue_next == hold_at)
			answer(byte, now);
		if (pty_fd >= 0) {
			while (write(pty_fd, &byte, 1) < 0 && errno == EINTR)
				;
		} else if (transmit_file) {
			fputc(byte, transmit_file);
		}
		return;
	}
	if (uart_kind == UART_6551) {
		if (reg == 2)
			uart_command = value;
		else if (reg == 3)
			uart_control = value;
	} else {
		uart_control = value;
	}
}

static unsigned char read_byte(unsigned int address)
{
	int reg = uart_register(address & 0xFFFF);

	if (reg >= 0)
		return uart_read(reg);
	return mem[address & 0xFFFF];
}

static void write_byte(unsigned int address, unsigned char value)
{
	int reg = uart_register(address & 0xFFFF);

	if (reg >= 0)
		uart_write(reg, value);
	else
		mem[address & 0xFFFF] = value;
}

static unsigned int word_at(unsigned int address)
{
	return mem[address & 0xFFFF] | (unsigned int)mem[(address + 1) & 0xFFFF] << 8;
}

/* The stack, and the flags. */
static void push(unsigned char value)
{
	mem[0x100 + s] = value;
	--s;
}

static unsigned char pull(void)
{
	++s;
	return mem[0x100 + s];
}

static void set_nz(unsigned char value)
{
	p = (unsigned char)((p & ~(FLAG_N | FLAG_Z)) | (value & FLAG_N) | (value ? 0 : FLAG_Z));
}

static void set_flag(unsigned char flag, int on)
{
	p = (unsigned char)(on ? p | flag : p & ~flag);
}

/* Operand addresses. The indexed ones that read add a cycle when the
 * index takes them into another page. */
static unsigned int fetch(void)
{
	unsigned char byte = mem[pc];

	pc = (pc + 1) & 0xFFFF;
	return byte;
}

static unsigned int fetch_word(void)
{
	unsigned int low = fetch();

	return low | fetch() << 8;
}

static unsigned int indexed(unsigned int base, unsigned char index, int reads)
{
	unsigned int address = (base + index) & 0xFFFF;

	if (reads && (address & 0xFF00) != (base & 0xFF00))
		++cost;
	return address;
}

static unsigned int zero_page_word(unsigned int address)
{
	return mem[address & 0xFF] | (unsigned int)mem[(address + 1) & 0xFF] << 8;
}

enum mode { IMP, IMM, ZP, ZPX, ZPY, ABS, ABX, ABY, IZX, IZY, IND, REL, ACC };

static unsigned int operand(enum mode mode, int reads)
{
	switch (mode) {
	case IMM: {
		unsigned int address = pc;

		pc = (pc + 1) & 0xFFFF;
		return address;
	}
	case ZP:
		return fetch();
	case ZPX:
		return (fetch() + x) & 0xFF;
	case ZPY:
		return (fetch() + y) & 0xFF;
	case ABS:
		return fetch_word();
	case ABX:
		return indexed(fetch_word(), x, reads);
	case ABY:
		return indexed(fetch_word(), y, reads);
	case IZX:
		return zero_page_word(fetch() + x);
	case IZY:
		return indexed(zero_page_word(fetch()), y, reads);
	default:
		return 0;
	}
}

/* Arithmetic, binary and decimal as the NMOS part does it: in decimal
 * mode N, V and Z follow the binary sum (Z) and the half-adjusted one. */
static void add(unsigned char value)
{
	unsigned int carry = p & FLAG_C;

	if (p & FLAG_D) {
		unsigned int low = (a & 0x0F) + (value & 0x0F) + carry;
		unsigned int sum;

		if (low > 9)
			low += 6;
		sum = (a & 0xF0) + (value & 0xF0) + (low > 0x0F ? 0x10 : 0) + (low & 0x0F);
		set_flag(FLAG_Z, ((a + value + carry) & 0xFF) == 0);
		set_flag(FLAG_N, sum & 0x80);
		set_flag(FLAG_V, (~(a ^ value) & (a ^ sum) & 0x80) != 0);
		if ((sum & 0x1F0) > 0x90)
			sum += 0x60;
		set_flag(FLAG_C, sum > 0xFF);
		a = (unsigned char)sum;
	} else {
		unsigned int sum = a + value + carry;

		set_flag(FLAG_V, (~(a ^ value) & (a ^ sum) & 0x80) != 0);
		set_flag(FLAG_C, sum > 0xFF);
		a = (unsigned char)sum;
		set_nz(a);
	}
}

static void subtract(unsigned char value)
{
	unsigned int borrow = (p & FLAG_C) ? 0 : 1;
	unsigned int difference = (unsigned int)a - value - borrow;

	set_flag(FLAG_V, ((a ^ value) & (a ^ difference) & 0x80) != 0);
	if (p & FLAG_D) {
		int low = (a & 0x0F) - (value & 0x0F) - (int)borrow;
		int high = (a >> 4) - (value >> 4);

		if (low < 0) {
			low -= 6;
			--high;
		}
		if (high < 0)
			high -= 6;
		set_flag(FLAG_C, difference < 0x100);
		set_nz((unsigned char)difference);
		a = (unsigned char)((high << 4) | (low & 0x0F));
	} else {
		set_flag(FLAG_C, difference < 0x100);
		a = (unsigned char)difference;
		set_nz(a);
	}
}

static void compare(unsigned char reg, unsigned char value)
{
	set_flag(FLAG_C, reg >= value);
	set_nz((unsigned char)(reg - value));
}

static void branch(int taken)
{
	unsigned int opcode_at = (pc - 1) & 0xFFFF;
	signed char offset = (signed char)fetch();

	if (taken) {
		unsigned int target = (pc + offset) & 0xFFFF;

		++cost;
		if ((target & 0xFF00) != (opcode_at & 0xFF00))
			++opcode_page_branches;
		if ((target & 0xFF00) != (pc & 0xFF00)) {
			++cost;
			++page_branches;
		}
		pc = target;
	}
}

/* Each documented opcode: its mnemonic's number, its mode, its cycles. */
enum op {
	BAD, ADC, AND, ASL, BCC, BCS, BEQ, BIT, BMI, BNE, BPL, BRK, BVC, BVS, CLC, CLD, CLI, CLV,
	CMP, CPX, CPY, DEC, DEX, DEY, EOR, INC, INX, INY, JMP, JSR, LDA, LDX, LDY, LSR, NOP, ORA,
	PHA, PHP, PLA, PLP, ROL, ROR, RTI, RTS, SBC, SEC, SED, SEI, STA, STX, STY, TAX, TAY, TSX,
	TXA, TXS, TYA
};

struct opcode {
	unsigned char op, mode, cycles;
};

static struct opcode opcodes[256];

static void define(unsigned char code, enum op op, enum mode mode, unsigned char cycles)
{
	opcodes[code].op = (unsigned char)op;
	opcodes[code].mode = (unsigned char)mode;
	opcodes[code].cycles = cycles;
}

/* The eight addressing modes of the ALU group (ORA AND EOR ADC STA LDA
 * CMP SBC), at code + 01, 05, 09, 0D, 11, 15, 19, 1D. */
static void define_alu(unsigned char base, enum op op)
{
	define(base + 0x01, op, IZX, 6);
	define(base + 0x05, op, ZP, 3);
	define(base + 0x09, op, IMM, 2);
	define(base + 0x0D, op, ABS, 4);
	define(base + 0x11, op, IZY, 5);
	define(base + 0x15, op, ZPX, 4);
	define(base + 0x19, op, ABY, 4);
	define(base + 0x1D, op, ABX, 4);
}

/* ASL ROL LSR ROR DEC INC on memory: zp, acc/none, abs, zp,x, abs,x. */
static void define_shift(unsigned char base, enum op op)
{
	define(base + 0x06, op, ZP, 5);
	define(base + 0x0E, op, ABS, 6);
	define(base + 0x16, op, ZPX, 6);
	define(base + 0x1E, op, ABX, 7);
}

static void define_opcodes(void)
{
	define_alu(0x00, ORA);
	define_alu(0x20, AND);
	define_alu(0x40, EOR);
	define_alu(0x60, ADC);
	define_alu(0x80, STA);
	define_alu(0xA0, LDA);
	define_alu(0xC0, CMP);
	define_alu(0xE0, SBC);
	opcodes[0x89].op = BAD;         /* no STA immediate */
	define(0x91, STA, IZY, 6);
	define(0x99, STA, ABY, 5);
	define(0x9D, STA, ABX, 5);
	define_shift(0x00, ASL);
	define_shift(0x20, ROL);
	define_shift(0x40, LSR);
	define_shift(0x60, ROR);
	define_shift(0xC0, DEC);
	define_shift(0xE0, INC);
	define(0x0A, ASL, ACC, 2);
	define(0x2A, ROL, ACC, 2);
	define(0x4A, LSR, ACC, 2);
	define(0x6A, ROR, ACC, 2);
	define(0x10, BPL, REL, 2);
	define(0x30, BMI, REL, 2);
	define(0x50, BVC, REL, 2);
	define(0x70, BVS, REL, 2);
	define(0x90, BCC, REL, 2);
	define(0xB0, BCS, REL, 2);
	define(0xD0, BNE, REL, 2);
	define(0xF0, BEQ, REL, 2);
	define(0x00, BRK, IMP, 7);
	define(0x20, JSR, ABS, 6);
	define(0x40, RTI, IMP, 6);
	define(0x60, RTS, IMP, 6);
	define(0x4C, JMP, ABS, 3);
	define(0x6C, JMP, IND, 5);
	define(0x24, BIT, ZP, 3);
	define(0x2C, BIT, ABS, 4);
	define(0x08, PHP, IMP, 3);
	define(0x28, PLP, IMP, 4);
	define(0x48, PHA, IMP, 3);
	define(0x68, PLA, IMP, 4);
	define(0x18, CLC, IMP, 2);
	define(0x38, SEC, IMP, 2);
	define(0x58, CLI, IMP, 2);
	define(0x78, SEI, IMP, 2);
	define(0xB8, CLV, IMP, 2);
	define(0xD8, CLD, IMP, 2);
	define(0xF8, SED, IMP, 2);
	define(0x88, DEY, IMP, 2);
	define(0xCA, DEX, IMP, 2);
	define(0xC8, INY, IMP, 2);
	define(0xE8, INX, IMP, 2);
	define(0x8A, TXA, IMP, 2);
	define(0x98, TYA, IMP, 2);
	define(0x9A, TXS, IMP, 2);
	define(0xA8, TAY, IMP, 2);
	define(0xAA, TAX, IMP, 2);
	define(0xBA, TSX, IMP, 2);
	define(0xEA, NOP, IMP, 2);
	define(0xA0, LDY, IMM, 2);
	define(0xA4, LDY, ZP, 3);
	define(0xAC, LDY, ABS, 4);
	define(0xB4, LDY, ZPX, 4);
	define(0xBC, LDY, ABX, 4);
	define(0xA2, LDX, IMM, 2);
	define(0xA6, LDX, ZP, 3);
	define(0xAE, LDX, ABS, 4);
	define(0xB6, LDX, ZPY, 4);
	define(0xBE, LDX, ABY, 4);
	define(0x84, STY, ZP, 3);
	define(0x8C, STY, ABS, 4);
	define(0x94, STY, ZPX, 4);
	define(0x86, STX, ZP, 3);
	define(0x8E, STX, ABS, 4);
	define(0x96, STX, ZPY, 4);
	define(0xC0, CPY, IMM, 2);
	define(0xC4, CPY, ZP, 3);
	define(0xCC, CPY, ABS, 4);
	define(0xE0, CPX, IMM, 2);
	define(0xE4, CPX, ZP, 3);
	define(0xEC, CPX, ABS, 4);
}

/* The sim6502 library's calls, at FFF4 on: arguments on the C stack
 * (its pointer in the zero page at c_sp) and the last in A and X. */
static unsigned int pop_argument(void)
{
	unsigned int sp = zero_page_word(c_sp);
	unsigned int value = word_at(sp);

	sp = (sp + 2) & 0xFFFF;
	mem[c_sp] = (unsigned char)sp;
	mem[(c_sp + 1) & 0xFF] = (unsigned char)(sp >> 8);
	return value;
}

static void return_value(unsigned int value)
{
	a = (unsigned char)value;
	x = (unsigned char)(value >> 8);
}

/* Returns 1 when the program has exited. */
static int paravirtual_call(unsigned int address, int *status)
{
	unsigned int count, buffer, fd, i;
	ssize_t done;
	unsigned char bytes[65536];

	switch (address) {
	case 0xFFF4:    /* open(name, flags, ...): none here */
		pop_argument();
		pop_argument();
		return_value(0xFFFF);
		break;
	case 0xFFF5:    /* close(fd) */
		return_value(0xFFFF);
		break;
	case 0xFFF6:    /* read(fd, buffer, count) */
		count = a | (unsigned int)x << 8;
		buffer = pop_argument();
		fd = pop_argument();
		if (count > 65536 - buffer)
			count = 65536 - buffer;
		done = fd == 0 ? read(0, bytes, count) : -1;
		for (i = 0; done > 0 && i < (unsigned int)done; ++i)
			mem[buffer + i] = bytes[i];
		return_value(done < 0 ? 0xFFFF : (unsigned int)done);
		break;
	case 0xFFF7:    /* write(fd, buffer, count) */
		count = a | (unsigned int)x << 8;
		buffer = pop_argument();
		fd = pop_argument();
		if (count > 65536 - buffer)
			count = 65536 - buffer;
		for (i = 0; i < count; ++i)
			bytes[i] = mem[buffer + i];
		fflush(stdout);
		done = fd == 1 || fd == 2 ? write((int)fd, bytes, count) : -1;
		return_value(done < 0 ? 0xFFFF : (unsigned int)done);
		break;
	case 0xFFF8: {  /* args(&argv): argc; below the C stack the pointers,
			 * then the strings in turn, as sim65 lays them out */
		unsigned int argv = a | (unsigned int)x << 8;
		unsigned int sp = zero_page_word(c_sp);
		unsigned int table;
		int n = guest_argc, k;

		sp = (sp - 2 * (unsigned int)(n + 1)) & 0xFFFF;
		table = sp;
		for (k = 0; k < n; ++k) {
			size_t length = strlen(guest_args[k]) + 1;

			sp = (sp - (unsigned int)length) & 0xFFFF;
			for (i = 0; i < length; ++i)
				mem[(sp + i) & 0xFFFF] = (unsigned char)guest_args[k][i];
			mem[(table + 2 * (unsigned int)k) & 0xFFFF] = (unsigned char)sp;
			mem[(table + 2 * (unsigned int)k + 1) & 0xFFFF] = (unsigned char)(sp >> 8);
		}
		mem[(table + 2 * (unsigned int)n) & 0xFFFF] = 0;
		mem[(table + 2 * (unsigned int)n + 1) & 0xFFFF] = 0;
		mem[c_sp] = (unsigned char)sp;
		mem[(c_sp + 1) & 0xFF] = (unsigned char)(sp >> 8);
		mem[argv] = (unsigned char)table;
		mem[(argv + 1) & 0xFFFF] = (unsigned char)(table >> 8);
		return_value((unsigned int)n);
		break;
	}
	case 0xFFF9:    /* exit(code), the jump there not counted, as sim65 -c does */
		*status = a;
		clock_now -= last_cost;
		return 1;
	default:
		return 0;
	}
	/* Back to the caller, as an RTS. */
	pc = (pull() | (unsigned int)pull() << 8) + 1;
	pc &= 0xFFFF;
	return 0;
}

/* One instruction; returns 1 when the program has exited. */
static int step(int *status)
{
	unsigned int code, address = 0;
	const struct opcode *o;
	unsigned char value, result;
	enum op op;
	int reads;

	if (paravirtual && pc >= 0xFFF4 && pc <= 0xFFF9) {
		cost = 0;
		return paravirtual_call(pc, status);
	}
	code = fetch();
	o = &opcodes[code];
	op = (enum op)o->op;
	if (op == BAD) {
		fprintf(stderr, "run6502: opcode %02X at %04X is not a documented one\n", code,
		    (pc - 1) & 0xFFFF);
		exit(1);
	}
	cost = o->cycles;
	/* Stores and read-modify-writes pay for an index always (in their
	 * cycles above); reads only when it crosses a page. */
	reads = op != STA && op != STX && op != STY && op != ASL && op != LSR && op != ROL &&
	    op != ROR && op != INC && op != DEC;
	if (o->mode != IMP && o->mode != ACC && o->mode != REL && o->mode != IND)
		address = operand((enum mode)o->mode, reads);

	switch (op) {
	case LDA: a = read_byte(address); set_nz(a); break;
	case LDX: x = read_byte(address); set_nz(x); break;
	case LDY: y = read_byte(address); set_nz(y); break;
	case STA: write_byte(address, a); break;
	case STX: write_byte(address, x); break;
	case STY: write_byte(address, y); break;
	case ADC: add(read_byte(address)); break;
	case SBC: subtract(read_byte(address)); break;
	case AND: a &= read_byte(address); set_nz(a); break;
	case ORA: a |= read_byte(address); set_nz(a); break;
	case EOR: a ^= read_byte(address); set_nz(a); break;
	case CMP: compare(a, read_byte(address)); break;
	case CPX: compare(x, read_byte(address)); break;
	case CPY: compare(y, read_byte(address)); break;
	case BIT:
		value = read_byte(address);
		p = (unsigned char)((p & ~(FLAG_N | FLAG_V | FLAG_Z)) | (value & (FLAG_N | FLAG_V)) |
		    ((a & value) ? 0 : FLAG_Z));
		break;
	case ASL: case LSR: case ROL: case ROR: case INC: case DEC:
		value = o->mode == ACC ? a : read_byte(address);
		switch (op) {
		case ASL:
			set_flag(FLAG_C, value & 0x80);
			result = (unsigned char)(value << 1);
			break;
		case LSR:
			set_flag(FLAG_C, value & 1);
			result = value >> 1;
			break;
		case ROL:
			result = (unsigned char)(value << 1 | (p & FLAG_C));
			set_flag(FLAG_C, value & 0x80);
			break;
		case ROR:
			result = (unsigned char)(value >> 1 | (p & FLAG_C) << 7);
			set_flag(FLAG_C, value & 1);
			break;
		case INC:
			result = (unsigned char)(value + 1);
			break;
		default:
			result = (unsigned char)(value - 1);
			break;
		}
		set_nz(result);
		if (o->mode == ACC)
			a = result;
		else
			write_byte(address, result);
		break;
	case BPL: branch(!(p & FLAG_N)); break;
	case BMI: branch(p & FLAG_N); break;
	case BVC: branch(!(p & FLAG_V)); break;
	case BVS: branch(p & FLAG_V); break;
	case BCC: branch(!(p & FLAG_C)); break;
	case BCS: branch(p & FLAG_C); break;
	case BNE: branch(!(p & FLAG_Z)); break;
	case BEQ: branch(p & FLAG_Z); break;
	case JMP:
		if (o->mode == IND) {   /* the NMOS part does not carry into the high byte */
			unsigned int pointer = fetch_word();

			address = mem[pointer] | (unsigned int)mem[(pointer & 0xFF00) | ((pointer + 1) & 0xFF)] << 8;
		}
		pc = address;
		break;
	case JSR:
		pc = (pc - 1) & 0xFFFF;
		push((unsigned char)(pc >> 8));
		push((unsigned char)pc);
		pc = address;
		break;
	case RTS:
		pc = pull();
		pc = (pc | (unsigned int)pull() << 8) + 1;
		pc &= 0xFFFF;
		break;
	case RTI:
		p = (unsigned char)(pull() | FLAG_U);
		pc = pull();
		pc |= (unsigned int)pull() << 8;
		break;
	case BRK:
		pc = (pc + 1) & 0xFFFF;
		push((unsigned char)(pc >> 8));
		push((unsigned char)pc);
		push((unsigned char)(p | FLAG_B | FLAG_U));
		p |= FLAG_I;
		pc = word_at(0xFFFE);
		break;
	case PHA: push(a); break;
	case PHP: push((unsigned char)(p | FLAG_B | FLAG_U)); break;
	case PLA: a = pull(); set_nz(a); break;
	case PLP: p = (unsigned char)(pull() | FLAG_U); break;
	case CLC: p &= (unsigned char)~FLAG_C; break;
	case SEC: p |= FLAG_C; break;
	case CLI: p &= (unsigned char)~FLAG_I; break;
	case SEI: p |= FLAG_I; break;
	case CLV: p &= (unsigned char)~FLAG_V; break;
	case CLD: p &= (unsigned char)~FLAG_D; break;
	case SED: p |= FLAG_D; break;
	case DEX: --x; set_nz(x); break;
	case DEY: --y; set_nz(y); break;
	case INX: ++x; set_nz(x); break;
	case INY: ++y; set_nz(y); break;
	case TAX: x = a; set_nz(x); break;
	case TAY: y = a; set_nz(y); break;
	case TXA: a = x; set_nz(a); break;
	case TYA: a = y; set_nz(a); break;
	case TSX: x = s; set_nz(x); break;
	case TXS: s = x; break;
	case NOP: break;
	default: break;
	}
	clock_now += cost;
	last_cost = cost;
	return 0;
}

static unsigned long number(const char *text, unsigned long most)
{
	char *end;
	unsigned long value;

	errno = 0;
	value = strtoul(text, &end, 0);
	if (errno || end == text || *end || value > most) {
		fprintf(stderr, "run6502: %s: not a number up to %lu\n", text, most);
		exit(1);
	}
	return value;
}

static void usage(void)
{
	fputs("usage: run6502 [--raw ADDRESS] [--pc ADDRESS] [--uart 6551@ADDRESS|6850@ADDRESS] "
	      "[--clock HZ] [--baud N] [--feed FILE|--pty LINK] [--answers] [--transmit FILE] "
	      "[--frame-error N] [--saturate] [--gaps FILE] [--dump FIRST LAST FILE] "
	      "[--stop-at ADDRESS] [--limit CYCLES] [--cycles] [--report] PROGRAM [ARGUMENT...]\n",
	    stderr);
	exit(1);
}

static void open_pty(const char *link)
{
	const char *name;

	pty_fd = posix_openpt(O_RDWR | O_NOCTTY);
	if (pty_fd < 0 || grantpt(pty_fd) != 0 || unlockpt(pty_fd) != 0 ||
	    !(name = ptsname(pty_fd)))
		die("cannot make a pseudo-terminal");
	if (fcntl(pty_fd, F_SETFL, fcntl(pty_fd, F_GETFL) | O_NONBLOCK) != 0)
		die("cannot make the pseudo-terminal nonblocking");
	unlink(link);
	if (symlink(name, link) != 0)
		die("cannot link the pseudo-terminal");
}

static void load(const char *file, long raw_at)
{
	FILE *f = fopen(file, "rb");
	unsigned char header[12];
	unsigned int at;
	size_t got;

	if (!f)
		die("cannot open the program");
	/* Memory the program has not written reads FF, as under sim65. */
	memset(mem, 0xFF, sizeof mem);
	if (raw_at >= 0) {
		at = (unsigned int)raw_at;
		paravirtual = 0;
	} else {
		if (fread(header, 1, sizeof header, f) != sizeof header ||
		    memcmp(header, "sim65", 5) != 0 || header[5] != 2 || header[6] != 0)
			die("not a sim6502 program (version 2, 6502)");
		c_sp = header[7];
		at = header[8] | (unsigned int)header[9] << 8;
		pc = header[10] | (unsigned int)header[11] << 8;
	}
	got = fread(mem + at, 1, 65536 - at, f);
	if (ferror(f) || fclose(f) != 0)
		die("cannot read the program");
	(void)got;
	if (raw_at >= 0)
		pc = word_at(0xFFFC);
}

static void read_feed(const char *file)
{
	int c;

	feed_file = fopen(file, "rb");
	if (!feed_file)
		die("cannot open the feed");
	while ((c = getc(feed_file)) != EOF)
		queue_byte((unsigned char)c, 0);
	if (ferror(feed_file) || fclose(feed_file) != 0)
		die("cannot read the feed");
}

static void set_uart(const char *text)
{
	const char *at = strchr(text, '@');

	if (!at)
		usage();
	if (strncmp(text, "6551@", 5) == 0)
		uart_kind = UART_6551;
	else if (strncmp(text, "6850@", 5) == 0)
		uart_kind = UART_6850;
	else
		usage();
	uart_base = (unsigned int)number(at + 1, 0xFFFC);
}

int main(int argc, char **argv)
{
	long raw_at = -1, start_at = -1, stop_at = -1;
	const char *dump_file = 0, *feed = 0, *pty_link = 0;
	unsigned long dump_first = 0, dump_last = 0;
	cycles_t limit = 0;
	int show_cycles = 0, report = 0, status = 0, i;

	for (i = 1; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
		const char *o = argv[i];

		if (strcmp(o, "--cycles") == 0) {
			show_cycles = 1;
		} else if (strcmp(o, "--report") == 0) {
			report = 1;
		} else if (strcmp(o, "--answers") == 0) {
			answers = 1;
		} else if (strcmp(o, "--saturate") == 0) {
			saturate = 1;
		} else if (i + 1 >= argc) {
			usage();
		} else if (strcmp(o, "--raw") == 0) {
			raw_at = (long)number(argv[++i], 0xFFFF);
		} else if (strcmp(o, "--pc") == 0) {
			start_at = (long)number(argv[++i], 0xFFFF);
		} else if (strcmp(o, "--uart") == 0) {
			set_uart(argv[++i]);
		} else if (strcmp(o, "--clock") == 0) {
			clock_hz = number(argv[++i], 100000000);
		} else if (strcmp(o, "--baud") == 0) {
			baud = number(argv[++i], 100000000);
		} else if (strcmp(o, "--feed") == 0) {
			feed = argv[++i];
		} else if (strcmp(o, "--pty") == 0) {
			pty_link = argv[++i];
		} else if (strcmp(o, "--transmit") == 0) {
			transmit_file = fopen(argv[++i], "wb");
			if (!transmit_file)
				die("cannot open the transmit file");
		} else if (strcmp(o, "--gaps") == 0) {
			gaps_file = fopen(argv[++i], "w");
			if (!gaps_file)
				die("cannot open the gaps file");
		} else if (strcmp(o, "--frame-error") == 0) {
			frame_error_at = (long)number(argv[++i], 0x7FFFFFFF);
		} else if (strcmp(o, "--stop-at") == 0) {
			stop_at = (long)number(argv[++i], 0xFFFF);
		} else if (strcmp(o, "--limit") == 0) {
			limit = number(argv[++i], 0xFFFFFFFFUL);
		} else if (strcmp(o, "--dump") == 0 && i + 3 < argc) {
			dump_first = number(argv[++i], 0xFFFF);
			dump_last = number(argv[++i], 0xFFFF);
			dump_file = argv[++i];
			if (dump_last < dump_first)
				usage();
		} else {
			usage();
		}
	}
	if (i >= argc || baud == 0 || clock_hz == 0 || (feed && pty_link))
		usage();
	define_opcodes();
	load(argv[i], raw_at);
	if (start_at >= 0)
		pc = (unsigned int)start_at;
	guest_args = argv + i;
	guest_argc = argc - i;
	if (feed)
		read_feed(feed);
	if (pty_link)
		open_pty(pty_link);
	s = 0xFF;
	/* A sim6502 program starts as under sim65, interrupts allowed; a
	 * plain binary as from a reset. */
	p = (unsigned char)(paravirtual ? FLAG_U : FLAG_U | FLAG_I);
	for (;;) {
		if ((long)pc == stop_at) {
			fprintf(stderr, "reached %04X\n", pc);
			status = 100;
			break;
		}
		if (limit && clock_now >= limit) {
			fprintf(stderr, "run6502: stopped after %llu cycles\n", clock_now);
			status = 2;
			break;
		}
		if (step(&status))
			break;
	}
	if (pty_fd >= 0)
		unlink(pty_link);
	if (dump_file) {
		FILE *f = fopen(dump_file, "wb");

		if (!f || fwrite(mem + dump_first, 1, dump_last - dump_first + 1, f) !=
		    dump_last - dump_first + 1 || fclose(f) != 0)
			die("cannot write the dump");
	}
	if (gaps_file && fclose(gaps_file) != 0)
		die("cannot write the gaps file");
	if (transmit_file && fclose(transmit_file) != 0)
		die("cannot write the transmit file");
	if (show_cycles)
		printf("%llu cycles\n", clock_now);
	if (report) {
		advance_line(clock_now);
		fprintf(stderr, "cycles %llu\npage-crossing-branches %lu\n"
		    "opcode-page-crossing-branches %lu\nfed %lu\nreceived %lu\n"
		    "read %lu\noverruns %lu\ntransmitted %lu\nmost-between-reads %llu\n"
		    "mean-between-reads %.1f\n",
		    clock_now, page_branches, opcode_page_branches, (unsigned long)queue_size, received, reads, overruns,
		    transmitted,
		    most_between, betweens ? (double)total_between / (double)betweens : 0.0);
	}
	if (fflush(stdout) != 0)
		die("cannot write the output");
	return status;
}
