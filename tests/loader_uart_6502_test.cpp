// The serial loader of lib/6502/rp6502_load.s on run6502, a 6502 that
// counts every cycle, with a UART of one receive register fed at line
// rate; and run6502 itself against sim65 on the project's programs.
//
// load_check.prg (tests/6502/load_check.s) holds the loader, the core and
// a harness in pages 2 to 6, the UART at 0700 and the window 0800-FFFF:
// it prints "complete START" or "fault CODE offset OFFSET expected E
// found F", in hex.
#include "damaged_images.h"
#include "test_support.h"

#include <cstdio>
#include <map>
#include <sstream>

namespace {

#ifdef LOAD_CHECK_DIR
constexpr bool have_cc65 = true;
#else
constexpr bool have_cc65 = false;
#define LOAD_CHECK_DIR ""
#define RUN6502 ""
#endif

constexpr unsigned window_first = 0x0800;
constexpr unsigned window_last = 0xFFFF;

// What a run of run6502 --report says, by name.
std::map<std::string, std::string> report_of(const std::string &err)
{
	std::map<std::string, std::string> figures;
	std::istringstream lines(err);
	std::string name, value;
	while (lines >> name >> value)
		figures[name] = value;
	return figures;
}

// The C decoder's last word on an image, in the window, a byte a call and
// then the end of input: what the loader must say.
std::string decoder_says(const bytes &image)
{
	static recpack_decoder decoder;
	recpack_event event;
	recpack_begin(&decoder, nullptr);
	recpack_window(&decoder, window_first, window_last);
	recpack_event_kind kind = RECPACK_NEED_INPUT;
	for (unsigned char byte : image) {
		kind = recpack_decode_byte(&decoder, byte, &event);
		if (kind == RECPACK_FAULT)
			break;
	}
	if (kind != RECPACK_FAULT)
		kind = recpack_finish(&decoder, &event);
	char line[96];
	if (kind == RECPACK_COMPLETE)
		std::snprintf(line, sizeof line, "complete %04x\n", event.address);
	else
		std::snprintf(line, sizeof line, "fault %02x offset %06lx", event.fault, event.offset);
	return line;
}

class loader_uart_6502 : public scratch_dir {
protected:
	void SetUp() override
	{
		scratch_dir::SetUp();
		if (!have_cc65)
			GTEST_SKIP() << "cc65 (ca65, ld65) is not installed: the loader is not built";
	}

	// run6502 on the loader built for kind (6551, 6850) and mode, fed
	// the file "in.rec"; options before the program.
	program_run load(const std::string &variant, const std::string &options) const
	{
		return run_shell(shell_quoted(RUN6502) + " --uart " +
		    (variant.rfind("6850", 0) == 0 ? "6850" : "6551") + "@0x700 " + options +
		    " --report " + shell_quoted(std::string(LOAD_CHECK_DIR) + "/" + variant + ".prg"));
	}

	bytes packed(unsigned start, const bytes &payload) const
	{
		char address[8];
		std::snprintf(address, sizeof address, "%x", start);
		write_file("payload", payload);
		EXPECT_EQ(run_tool(RECPACK, {address, "payload", "in.rec"}).status, 0);
		return read_file("in.rec");
	}
};

// The whole window, 63,488 bytes (64 KiB less the loader's own pages),
// back to back with no pause: memory is the image, and nothing was lost.
TEST_F(loader_uart_6502, loads_the_whole_window_back_to_back)
{
	const bytes payload = random_bytes(window_last - window_first + 1, 64);
	packed(window_first, payload);
	const struct {
		const char *variant, *line;
	} cases[] = {
	    {"6551-return", "--clock 1000000 --baud 115200"},
	    {"6850-return", "--clock 1000000 --baud 115200"},
	    {"6551-return", "--clock 2000000 --baud 230400"},
	    {"6850-return", "--clock 2000000 --baud 230400"},
	    {"6551-return-quiet", "--clock 1000000 --baud 115200"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.variant) + " " + c.line);
		program_run r = load(c.variant, std::string(c.line) + " --feed in.rec --dump 0x800 0xffff memory");
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(text_of(r.out), "complete 0800\n");
		std::map<std::string, std::string> figures = report_of(r.err);
		EXPECT_EQ(figures["overruns"], "0");
		EXPECT_EQ(figures["received"], std::to_string(read_file("in.rec").size()));
		EXPECT_TRUE(read_file("memory") == payload) << "memory is not the image";
	}
}

// Records of 1 to 3 bytes, the most work a byte: still clean.
TEST_F(loader_uart_6502, keeps_up_with_the_shortest_records)
{
	for (std::size_t length : {1u, 2u, 3u}) {
		SCOPED_TRACE(length);
		bytes image = {0x3A, 0x08, 0x00, 0xF8};
		bytes payload = random_bytes(length * 2000, static_cast<unsigned>(length));
		for (std::size_t at = 0; at < payload.size(); at += length) {
			unsigned sum = static_cast<unsigned>(length);
			image.insert(image.end(), {0x3A, static_cast<unsigned char>(length)});
			for (std::size_t i = 0; i < length; i++) {
				image.push_back(payload[at + i]);
				sum += payload[at + i];
			}
			image.push_back(static_cast<unsigned char>(-sum));
		}
		image.insert(image.end(), {0x3A, 0x00, 0x00});
		write_file("in.rec", image);
		char last[16];
		std::snprintf(last, sizeof last, "%#zx", window_first + payload.size() - 1);
		program_run r = load("6551-return", std::string("--feed in.rec --dump 0x800 ") + last + " memory");
		EXPECT_EQ(text_of(r.out), "complete 0800\n") << r.err;
		EXPECT_EQ(report_of(r.err)["overruns"], "0");
		EXPECT_TRUE(read_file("memory") == payload);
	}
}

// Every damaged image: the loader says the C decoder's fault and offset
// (in the same window), with its status, and jumps nowhere.
TEST_F(loader_uart_6502, reports_each_damaged_image_and_jumps_nowhere)
{
	std::vector<damaged_image> table = damaged_images();
	bytes outside = packed(0x0780, random_bytes(600, 3));  // in the UART's page, below the window
	table.push_back({"below the window", outside, RECPACK_OUTSIDE_WINDOW, 4});
	bytes changed = packed(0x1000, random_bytes(2000, 5));
	changed[600] ^= 0x10;
	table.push_back({"a payload byte changed", changed, RECPACK_BAD_CHECKSUM, 520});
	for (const damaged_image &d : table) {
		SCOPED_TRACE(d.what);
		write_file("in.rec", d.image);
		// Wherever the image says it starts, the loader must not go.
		unsigned start = d.image.size() >= 3 ? (d.image[1] << 8 | d.image[2]) : 0xC000;
		char stop[16];
		std::snprintf(stop, sizeof stop, "%#x", start);
		program_run r = load("6551-jump-quiet", std::string("--feed in.rec --stop-at ") + stop +
		    " --limit 40000000");
		EXPECT_EQ(r.status, 1) << r.err;
		std::string expected = decoder_says(d.image);
		EXPECT_EQ(text_of(r.out).substr(0, expected.size()), expected) << text_of(r.out);
		EXPECT_EQ(r.err.find("reached"), std::string::npos);
	}
}

// In jump mode a whole image runs: its code exits with 42.
TEST_F(loader_uart_6502, jumps_to_the_start_address)
{
	// lda #42; jmp $FFF9 (the harness's exit)
	packed(0x2000, {0xA9, 0x2A, 0x4C, 0xF9, 0xFF});
	program_run r = load("6551-jump-quiet", "--feed in.rec");
	EXPECT_EQ(r.status, 42) << r.err;
	EXPECT_EQ(text_of(r.out), "");
}

// A line faster than the loader, or a clock slower than the line: an
// overrun, or a fault of the format where a byte was lost, and never a
// whole image.
TEST_F(loader_uart_6502, a_line_too_fast_ends_in_a_fault)
{
	packed(window_first, random_bytes(20000, 7));
	for (const char *line : {"--clock 1000000 --baud 200000", "--clock 1000000 --baud 460800",
	         "--clock 500000 --baud 115200", "--clock 1000000 --baud 1000000"}) {
		SCOPED_TRACE(line);
		program_run r = load("6551-return", std::string(line) + " --feed in.rec");
		EXPECT_EQ(r.status, 1) << text_of(r.out);
		EXPECT_EQ(text_of(r.out).substr(0, 9), "fault 81 ") << text_of(r.out);
		EXPECT_NE(report_of(r.err)["overruns"], "0");
	}
}

// A byte with a framing error is a fault, and is not stored: the memory
// it would go to keeps what it held (FF, as run6502 starts).
TEST_F(loader_uart_6502, a_framing_error_is_never_a_good_byte)
{
	packed(window_first, bytes(600, 0x00));
	// Byte 4 + 2 + 100 of the stream is payload byte 100 of the first record.
	program_run r = load("6551-return", "--feed in.rec --frame-error 106 --dump 0x800 0xaff memory");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(text_of(r.out).substr(0, 23), "fault 82 offset 000004 ");
	bytes memory = read_file("memory");
	ASSERT_EQ(memory.size(), 0x300u);
	EXPECT_EQ(memory[99], 0x00);
	EXPECT_EQ(memory[100], 0xFF) << "the byte with the framing error was stored";
	r = load("6850-return", "--feed in.rec --frame-error 106");
	EXPECT_EQ(text_of(r.out).substr(0, 23), "fault 82 offset 000004 ");
}

// With ACK asked for, the loader answers each data record, and a NAK at a
// fault; the sender waits for each answer (--answers).
TEST_F(loader_uart_6502, answers_each_record)
{
	bytes image = packed(window_first, random_bytes(3000, 11));
	program_run r = load("6551-ack", "--feed in.rec --answers --transmit answers");
	EXPECT_EQ(text_of(r.out), "complete 0800\n") << r.err;
	EXPECT_TRUE(read_file("answers") == bytes(12, 0x06));
	image[4 + 3 * 258 + 10] ^= 0x01;  // the fourth record's payload
	write_file("in.rec", image);
	r = load("6850-ack", "--feed in.rec --answers --transmit answers");
	EXPECT_EQ(text_of(r.out).substr(0, 23), "fault 05 offset 00030a ");
	EXPECT_TRUE(read_file("answers") == bytes({0x06, 0x06, 0x06, 0x15}));
}

#ifdef RECSEND
// recsend to a pseudo-terminal whose other side is the simulated UART.
TEST_F(loader_uart_6502, loads_what_recsend_sends)
{
	const bytes payload = random_bytes(window_last - window_first + 1, 27);
	packed(window_first, payload);
	for (const char *variant : {"6551-return", "6551-ack"}) {
		SCOPED_TRACE(variant);
		std::string ack = std::string(variant) == "6551-ack" ? " --ack" : "";
		// run6502 makes the pseudo-terminal and links its other side at
		// "line"; recsend sends there once it is; run6502 ends with the
		// load, or is ended if recsend fails.
		program_run r = run_shell(shell_quoted(RUN6502) +
		    " --uart 6551@0x700 --pty line --limit 4000000000 --dump 0x800 0xffff memory --report " +
		    shell_quoted(std::string(LOAD_CHECK_DIR) + "/" + variant + ".prg") +
		    " >loaded 2>report & pid=$!; i=0; while [ ! -e line ] && [ $i -lt 100 ]; do" +
		    " sleep 0.1; i=$((i+1)); done; " + shell_quoted(RECSEND) + " --baud 115200" + ack +
		    " line in.rec; s=$?; [ $s = 0 ] || kill $pid; wait $pid; exit $s");
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(text_of(read_file("loaded")), "complete 0800\n");
		EXPECT_EQ(report_of(text_of(read_file("report")))["overruns"], "0");
		EXPECT_TRUE(read_file("memory") == payload);
	}
}
#endif

// run6502 against sim65: the same output on the project's programs, and a
// count of cycles that differs only where sim65 counts a branch's page
// from its opcode rather than from the instruction after it.
#ifndef SIM65_PROGRAM
#define SIM65_PROGRAM ""
#define PROGRAMS_6502 ""
#define BRANCH_CYCLES ""
#endif

class run6502_against_sim65 : public scratch_dir {
protected:
	void SetUp() override
	{
		scratch_dir::SetUp();
		if (!have_cc65 || std::string(SIM65_PROGRAM).empty())
			GTEST_SKIP() << "cc65 or sim65 is not installed";
	}

	bytes packed_image() const
	{
		write_file("payload", random_bytes(5000, 21));
		EXPECT_EQ(run_tool(RECPACK, {"1234", "payload", "in.rec"}).status, 0);
		return read_file("in.rec");
	}
};

TEST_F(run6502_against_sim65, same_output_and_cycles_but_for_the_branches)
{
	packed_image();
	const std::string programs = PROGRAMS_6502;
	const struct {
		const char *program, *arguments;
		bool image_in;
	} cases[] = {
	    {"core_check/core_check.prg", "random 12 40", false},
	    {"core_check_direct/core_check_direct.prg", "random 34 20", false},
	    {"decode_check/decode_check.prg", "random 56 20", false},
	    {"decode_check/decode_check.prg", "headers", false},
	    {"loader-6502/loader.prg", "", true},
	    {"loader-6502/loader-6502-asm.prg", "", true},
	    {"core_check/core_check.prg", "bytes", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.program);
		std::string program = shell_quoted(programs + "/" + c.program) + " " + c.arguments +
		    (c.image_in ? " <in.rec" : "");
		program_run theirs = run_shell(shell_quoted(SIM65_PROGRAM) + " -c " + program);
		program_run ours = run_shell(shell_quoted(RUN6502) + " --cycles --report " + program);
		EXPECT_EQ(ours.status, theirs.status);
		std::string their_out = text_of(theirs.out), our_out = text_of(ours.out);
		std::size_t their_end = their_out.rfind('\n', their_out.size() - 2);
		std::size_t our_end = our_out.rfind('\n', our_out.size() - 2);
		ASSERT_NE(their_end, std::string::npos);
		ASSERT_NE(our_end, std::string::npos);
		EXPECT_EQ(our_out.substr(0, our_end), their_out.substr(0, their_end));
		std::map<std::string, std::string> figures = report_of(ours.err);
		unsigned long long cycles = std::stoull(figures["cycles"]);
		unsigned long long as_sim65 = cycles - std::stoull(figures["page-crossing-branches"]) +
		    std::stoull(figures["opcode-page-crossing-branches"]);
		EXPECT_EQ(their_out.substr(their_end + 1), std::to_string(as_sim65) + " cycles\n");
		EXPECT_EQ(our_out.substr(our_end + 1), std::to_string(cycles) + " cycles\n");
	}
}

// A loop of 100 whose branch goes back into the page before: 605 cycles
// on the part (ldx 2, jmp 3, 100 dex, 99 taken bne of 4, 1 not taken, lda
// 2), where sim65 counts 506.
TEST_F(run6502_against_sim65, a_branch_into_another_page_takes_four_cycles)
{
	program_run ours = run({RUN6502, "--cycles", BRANCH_CYCLES});
	EXPECT_EQ(text_of(ours.out), "605 cycles\n");
	program_run theirs = run({SIM65_PROGRAM, "-c", BRANCH_CYCLES});
	EXPECT_EQ(text_of(theirs.out), "506 cycles\n");
}

}  // namespace
