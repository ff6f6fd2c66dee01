// recsend into a pseudo-terminal: the bytes that arrive, the terminal's
// settings after every way a send can end, answers, pacing, damaged images.
#include "damaged_images.h"
#include "test_support.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>

// A record image made here, by the format's rules: records of record_size
// payload bytes at most.
static bytes make_image(unsigned start, const bytes &payload, std::size_t record_size = 255)
{
	bytes image = {0x3A, static_cast<unsigned char>(start >> 8),
	    static_cast<unsigned char>(start)};
	image.push_back(static_cast<unsigned char>(-(image[1] + image[2])));
	for (std::size_t at = 0; at < payload.size(); at += record_size) {
		std::size_t n = std::min(record_size, payload.size() - at);
		image.insert(image.end(), {0x3A, static_cast<unsigned char>(n)});
		unsigned sum = static_cast<unsigned>(n);
		for (std::size_t i = 0; i < n; i++) {
			image.push_back(payload[at + i]);
			sum += payload[at + i];
		}
		image.push_back(static_cast<unsigned char>(-sum));
	}
	image.insert(image.end(), {0x3A, 0x00, 0x00});
	return image;
}

// Where each data record of a well-formed image starts and ends.
struct record_span {
	std::size_t offset, end;
};

static std::vector<record_span> data_records(const bytes &image)
{
	std::vector<record_span> spans;
	for (std::size_t at = 4; at + 1 < image.size() && image[at + 1] != 0;
	     at += image[at + 1] + 3u)
		spans.push_back({at, at + image[at + 1] + 3u});
	return spans;
}

static const char usage_text[] = "usage: recsend [--baud RATE] [--rtscts] [--profile "
    "line-rate|per-record] [--byte-delay US] [--record-delay US] [--length-delay US] "
    "[--ack] [--timeout MS] [--quiet] device record-image\n";

static unsigned long long now_us()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return static_cast<unsigned long long>(t.tv_sec) * 1000000ull +
	    static_cast<unsigned long long>(t.tv_nsec) / 1000;
}

// Every field of a terminal's settings.
static void expect_same_settings(const termios &a, const termios &b)
{
	EXPECT_EQ(a.c_iflag, b.c_iflag);
	EXPECT_EQ(a.c_oflag, b.c_oflag);
	EXPECT_EQ(a.c_cflag, b.c_cflag);
	EXPECT_EQ(a.c_lflag, b.c_lflag);
#ifdef __linux__
	EXPECT_EQ(a.c_line, b.c_line);
#endif
	for (std::size_t i = 0; i < NCCS; i++)
		EXPECT_EQ(a.c_cc[i], b.c_cc[i]) << "c_cc[" << i << "]";
	EXPECT_EQ(cfgetispeed(&a), cfgetispeed(&b));
	EXPECT_EQ(cfgetospeed(&a), cfgetospeed(&b));
}

// Every field, for a POSIX program. wine keeps a COM port's settings as a
// DCB, made from the terminal's and put back into it: it brings back the
// rate, but no termios flag that a DCB has no field for.
static void expect_settings_back(const termios &now, const termios &found)
{
	if (!windows_programs) {
		expect_same_settings(now, found);
		return;
	}
	std::cout << "(case skipped) in part: wine puts back the rate of a COM port, not every "
	             "termios flag\n";
	EXPECT_EQ(cfgetispeed(&now), cfgetispeed(&found));
	EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&found));
	EXPECT_EQ(now.c_cflag & CSIZE, found.c_cflag & CSIZE);
}

// What the receiving side saw: the bytes and when each arrived.
struct reception {
	bytes data;
	std::vector<unsigned long long> at_us;  // from the start of the run
	int status = -1;
	std::string err;
};

// How the receiver answers each data record once it has come whole: with
// nothing, or with these bytes after a wait (to see that nothing more comes
// before the answer).
using answer_for = std::function<bytes(std::size_t record_index)>;

class recsend : public scratch_dir {
protected:
	void SetUp() override
	{
		scratch_dir::SetUp();
		master = posix_openpt(O_RDWR | O_NOCTTY);
		ASSERT_GE(master, 0) << std::strerror(errno);
		ASSERT_EQ(grantpt(master), 0);
		ASSERT_EQ(unlockpt(master), 0);
		slave_path = ptsname(master);
		// Held open here, so that the terminal's settings outlast each run
		// and can be read after it.
		slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
		ASSERT_GE(slave, 0) << std::strerror(errno);
		device = slave_path;
		if (windows_programs)
			map_com_port();
	}

	void TearDown() override
	{
		if (slave >= 0)
			close(slave);
		if (master >= 0)
			close(master);
		if (!com_link.empty())
			std::filesystem::remove(com_link);
		scratch_dir::TearDown();
	}

	// Under wine a COM port is a link in the prefix's dosdevices: one of
	// this run's own, made where no other is (symlink makes it only then),
	// so that suites running side by side never share one.
	void map_com_port()
	{
#ifdef WINE_PREFIX
		for (unsigned n = 10 + static_cast<unsigned>(getpid()) % 60000;; n++) {
			std::string link = std::string(WINE_PREFIX) + "/dosdevices/com" + std::to_string(n);
			if (symlink(slave_path.c_str(), link.c_str()) == 0) {
				com_link = link;
				device = "\\\\.\\COM" + std::to_string(n);
				return;
			}
			ASSERT_EQ(errno, EEXIST) << link;
		}
#endif
	}

	// Settings unlike what recsend sets, so that putting them back shows.
	void give_slave_own_settings()
	{
		termios t;
		ASSERT_EQ(tcgetattr(slave, &t), 0);
		cfsetispeed(&t, B2400);
		cfsetospeed(&t, B2400);
		t.c_iflag |= IXON | IXOFF | ICRNL;
		t.c_oflag |= OPOST | ONLCR;
		t.c_cflag |= PARENB | HUPCL;
		t.c_cc[VMIN] = 7;
		t.c_cc[VTIME] = 3;
		ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
	}

	termios slave_settings() const
	{
		termios t = {};
		EXPECT_EQ(tcgetattr(slave, &t), 0);
		return t;
	}

	pid_t start(const std::vector<std::string> &args, int stderr_fd = -1) const
	{
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
		if (stderr_fd >= 0)
			posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
		else
			posix_spawn_file_actions_addopen(&actions, 2, path(".stderr").c_str(),
			    O_WRONLY | O_CREAT | O_TRUNC, 0644);
		// The signals the cases send end it, whatever this process was given.
		posix_spawnattr_t attributes;
		posix_spawnattr_init(&attributes);
		sigset_t defaults, none;
		sigemptyset(&defaults);
		sigaddset(&defaults, SIGINT);
		sigaddset(&defaults, SIGTERM);
		sigaddset(&defaults, SIGHUP);
		sigemptyset(&none);
		posix_spawnattr_setsigdefault(&attributes, &defaults);
		posix_spawnattr_setsigmask(&attributes, &none);
		posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
		std::vector<std::string> words;
		if (*TOOL_LAUNCHER)
			words.push_back(TOOL_LAUNCHER);
		words.push_back(RECSEND);
		words.insert(words.end(), args.begin(), args.end());
		std::vector<char *> argv;
		for (const std::string &w : words)
			argv.push_back(const_cast<char *>(w.c_str()));
		argv.push_back(nullptr);
		pid_t pid = -1;
		int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
		posix_spawn_file_actions_destroy(&actions);
		posix_spawnattr_destroy(&attributes);
		EXPECT_EQ(spawned, 0) << "cannot run " << argv[0];
		return spawned == 0 ? pid : -1;
	}

	// Runs recsend with args, receiving on the master side until it has
	// ended; answer, where given, is called as each data record of image
	// comes whole. on_received, where given, is called with what has come
	// so far after each read, and may send the run a signal.
	reception send(const std::vector<std::string> &args, const bytes &image,
	    const answer_for &answer = {},
	    const std::function<void(pid_t, const bytes &)> &on_received = {}) const
	{
		reception r;
		std::vector<record_span> spans = data_records(image);
		std::size_t answered = 0;
		unsigned long long started = now_us();
		pid_t pid = start(args);
		if (pid < 0)
			return r;
		int wstatus = 0;
		bool ended = false;
		for (;;) {
			pollfd wait = {master, POLLIN, 0};
			int ready = poll(&wait, 1, ended ? 0 : 20);
			if (ready > 0 && (wait.revents & POLLIN)) {
				unsigned char block[4096];
				ssize_t n = read(master, block, sizeof block);
				unsigned long long t = now_us() - started;
				for (ssize_t i = 0; i < n; i++) {
					r.data.push_back(block[i]);
					r.at_us.push_back(t);
				}
				if (on_received)
					on_received(pid, r.data);
				while (answer && answered < spans.size() && r.data.size() >= spans[answered].end) {
					// Nothing comes before the answer.
					sleep_ms(30);
					pollfd more = {master, POLLIN, 0};
					EXPECT_EQ(poll(&more, 1, 0), 0)
					    << "bytes came before the answer to record " << answered;
					bytes reply = answer(answered++);
					if (!reply.empty()) {
						EXPECT_EQ(write(master, reply.data(), reply.size()),
						    static_cast<ssize_t>(reply.size()));
					}
				}
				continue;
			}
			if (ended)
				break;
			if (waitpid(pid, &wstatus, WNOHANG) == pid)
				ended = true;  // one more pass takes what is left
		}
		r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
		bytes err = read_file(".stderr");
		r.err.assign(err.begin(), err.end());
		return r;
	}

	int master = -1, slave = -1;
	std::string slave_path, device, com_link;
	std::string stdin_path = "/dev/null";  // of the runs to come
};

// Every byte value, the terminal's own (XON, XOFF, CR, LF, ^C, ^D, DEL)
// among them, in records of every length that matters, and a whole 64 KiB.
TEST_F(recsend, every_byte_arrives_unchanged)
{
	bytes every;
	for (int round = 0; round < 4; round++)
		for (int b = 0; b < 256; b++)
			every.push_back(static_cast<unsigned char>(round % 2 ? 255 - b : b));
	const struct {
		const char *what;
		bytes image;
	} cases[] = {
	    {"every value, 255-byte records", make_image(0xC000, every)},
	    {"every value, 1-byte records", make_image(0x0200, every, 1)},
	    {"no data record", make_image(0x1234, {})},
	    {"64 KiB of random bytes", make_image(0, random_bytes(65536, 7))},
	    {"the longest image: 64 KiB in 1-byte records", make_image(0, random_bytes(65536, 8), 1)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		write_file("image.rec", c.image);
		reception r = send({device, "image.rec"}, c.image);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");  // standard error is no terminal: no progress line
		EXPECT_EQ(r.data, c.image);
	}
}

// The image from standard input, and every rate the options name.
TEST_F(recsend, reads_standard_input_at_every_rate)
{
	bytes image = make_image(0xC000, random_bytes(600, 3));
	write_file("image.rec", image);
	for (const char *baud : {"300", "1200", "9600", "57600", "115200", "230400", "921600"}) {
		SCOPED_TRACE(baud);
		stdin_path = "image.rec";
		reception got = send({"--baud", baud, device, "-"}, image);
		// qemu's user mode has no way to ask for every rate of the
		// target's termios (921,600 on powerpc64): the native suite
		// proves it.
		if (got.status == 1 && *TOOL_LAUNCHER && !WINDOWS_PROGRAMS &&
		    got.err.find("cannot set the line raw at that rate") != std::string::npos) {
			std::printf("(case skipped) %s baud: the emulator's termios has no such rate\n", baud);
			continue;
		}
		EXPECT_EQ(got.status, 0) << got.err;
		EXPECT_EQ(got.data, image);
	}
}

TEST_F(recsend, gives_the_settings_back_after_success_and_failure)
{
	give_slave_own_settings();
	termios found = slave_settings();
	bytes image = make_image(0xC000, random_bytes(1000, 5));
	write_file("image.rec", image);
	// Looked at while recsend waits for the first answer.
	termios during = {};
	auto answer_after_look = [&](std::size_t index) {
		if (index == 0)
			during = slave_settings();
		return bytes{0x06};
	};

	reception ok = send({"--rtscts", "--ack", device, "image.rec"}, image, answer_after_look);
	EXPECT_EQ(ok.status, 0) << ok.err;
	EXPECT_EQ(ok.data, image);
	expect_settings_back(slave_settings(), found);
	// Raw while it sent: 8N1 at the rate asked, nothing translated.
	EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B115200));
	EXPECT_EQ(during.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS),
	    static_cast<tcflag_t>(CS8 | CRTSCTS));
	if (!windows_programs) {
		EXPECT_EQ(during.c_iflag, 0u);
		EXPECT_EQ(during.c_oflag, 0u);
		EXPECT_EQ(during.c_lflag, 0u);
		EXPECT_NE(during.c_cflag & CLOCAL, 0u);
	}

	// A failure on the line: the loader refuses the first record.
	reception refused = send({"--ack", device, "image.rec"}, image,
	    [](std::size_t) { return bytes{0x15}; });
	EXPECT_EQ(refused.status, 1);
	expect_settings_back(slave_settings(), found);

	// A failure before any byte is sent: a rate no system has.
	reception bad_rate = send({"--baud", "12345", device, "image.rec"}, image);
	EXPECT_EQ(bad_rate.status, 1);
	EXPECT_EQ(bad_rate.err, "recsend: " + device + ": 12345 baud: not a rate this system can set\n");
	EXPECT_TRUE(bad_rate.data.empty());
	expect_settings_back(slave_settings(), found);
}

// Each signal mid-send, while recsend waits for an answer that does not
// come: the settings are back, and the status says which signal ended it.
TEST_F(recsend, gives_the_settings_back_after_a_signal)
{
	SKIP_FOR_WINDOWS("a POSIX signal reaches wine, not the Windows program");
	give_slave_own_settings();
	termios found = slave_settings();
	bytes image = make_image(0xC000, random_bytes(2000, 9));
	write_file("image.rec", image);
	std::size_t first_record_end = data_records(image)[0].end;
	for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
		SCOPED_TRACE(sig);
		bool sent = false;
		reception r = send({"--ack", "--timeout", "60000", device, "image.rec"}, image, {},
		    [&](pid_t pid, const bytes &so_far) {
			    if (!sent && so_far.size() >= first_record_end) {
				    // Raw while it waits.
				    EXPECT_EQ(slave_settings().c_lflag, 0u);
				    kill(pid, sig);
				    sent = true;
			    }
		    });
		EXPECT_TRUE(sent);
		EXPECT_EQ(r.status, 128 + sig);
		EXPECT_EQ(r.data, bytes(image.begin(), image.begin() + first_record_end));
		expect_same_settings(slave_settings(), found);
	}
}

TEST_F(recsend, passes_over_junk_before_each_ack)
{
	bytes image = make_image(0x0800, random_bytes(1500, 11), 200);
	write_file("image.rec", image);
	std::size_t answers = 0;
	reception r = send({"--ack", device, "image.rec"}, image, [&](std::size_t) {
		answers++;
		// A mark, a NUL, bytes a loader may print, then the ACK.
		return bytes{0x3A, 0x00, 'O', 'K', 0x0D, 0x0A, 0xFF, 0x16, 0x05, 0x06};
	});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.data, image);
	EXPECT_EQ(answers, data_records(image).size());
}

TEST_F(recsend, stops_at_a_nak_naming_the_record)
{
	bytes image = make_image(0x0800, random_bytes(1000, 13), 100);
	write_file("image.rec", image);
	std::vector<record_span> spans = data_records(image);
	for (std::size_t refused : {std::size_t{0}, std::size_t{3}, spans.size() - 1}) {
		SCOPED_TRACE(refused);
		reception r = send({"--ack", device, "image.rec"}, image, [&](std::size_t index) {
			return index == refused ? bytes{'x', 0x15} : bytes{0x06};
		});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "recsend: " + device + ": the loader refused (NAK) the record at offset " +
		    std::to_string(spans[refused].offset) + "\n");
		// Nothing after the record refused.
		EXPECT_EQ(r.data, bytes(image.begin(), image.begin() + spans[refused].end));
	}
}

TEST_F(recsend, stops_when_no_answer_comes_in_time)
{
	bytes image = make_image(0xC000, random_bytes(600, 17));
	write_file("image.rec", image);
	std::vector<record_span> spans = data_records(image);
	unsigned long long started = now_us();
	// The first answered, then junk alone: junk is no answer.
	reception r = send({"--ack", "--timeout", "300", device, "image.rec"}, image,
	    [](std::size_t index) { return index == 0 ? bytes{0x06} : bytes{'?', '?'}; });
	unsigned long long took = now_us() - started;
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "recsend: " + device + ": no answer to the record at offset " +
	    std::to_string(spans[1].offset) + " in 300 ms\n");
	EXPECT_EQ(r.data, bytes(image.begin(), image.begin() + spans[1].end));
	EXPECT_GE(took, 300000u);
}

TEST_F(recsend, sends_nothing_of_a_damaged_image)
{
	termios found = slave_settings();
	for (const damaged_image &d : damaged_images()) {
		SCOPED_TRACE(d.what);
		write_file("bad.rec", d.image);
		reception r = send({device, "bad.rec"}, d.image);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "recsend: bad.rec: " + recunpack_message(d) + "\n");
		EXPECT_TRUE(r.data.empty());
		if (!windows_programs)
			expect_same_settings(slave_settings(), found);
	}
}

// The pauses a run asks for, from the receiving side: no byte comes before
// all the pauses due ahead of it have passed since the run began. Only a
// lower bound: a loaded machine may make any pause longer.
TEST_F(recsend, paces_at_least_as_asked)
{
	bytes image = make_image(0xC000, {1, 2, 3, 4, 5, 6, 7, 8}, 3);
	write_file("image.rec", image);
	const struct {
		std::vector<std::string> options;
		unsigned long byte, record, length;
	} cases[] = {
	    {{"--byte-delay", "3000"}, 3000, 0, 0},
	    {{"--record-delay", "40000"}, 0, 40000, 0},
	    {{"--length-delay=25000"}, 0, 0, 25000},
	    {{"--profile", "per-record"}, 0, 50000, 0},
	    {{"--profile", "per-record", "--record-delay", "20000", "--byte-delay", "1000",
		 "--length-delay", "5000"},
		1000, 20000, 5000},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.options[0] + " " + (c.options.size() > 1 ? c.options[1] : ""));
		// Where each record's bytes are, by the format: the pauses due
		// after each byte.
		std::vector<unsigned long> after(image.size(), c.byte);
		after[3] += c.record;  // the header is a record
		for (std::size_t at = 4; at < image.size();) {
			std::size_t size = image[at + 1] != 0 ? image[at + 1] + 3u : 3u;
			after[at + 1] += c.length;
			if (image[at + 1] != 0)
				after[at + size - 1] += c.record;
			at += size;
		}
		std::vector<std::string> args = c.options;
		args.insert(args.end(), {device, "image.rec"});
		reception r = send(args, image);
		EXPECT_EQ(r.status, 0) << r.err;
		ASSERT_EQ(r.data, image);
		unsigned long long due = 0;
		unsigned long long total = 0;
		for (std::size_t i = 0; i < image.size(); i++) {
			EXPECT_GE(r.at_us[i], due) << "byte " << i;
			due += after[i];
			total += after[i];
		}
		EXPECT_GT(total, 0u);
	}
}

// What recsend is for: cat into a terminal in its default mode sends each
// 0A as 0D 0A.
TEST_F(recsend, cat_into_a_terminal_changes_the_bytes)
{
	bytes payload;
	for (int b = 0; b < 256; b++)
		payload.push_back(static_cast<unsigned char>(b));
	bytes image = make_image(0xC000, concat({payload, payload}));
	write_file("image.rec", image);
	bytes expected_cat;
	for (unsigned char b : image) {
		if (b == 0x0A)
			expected_cat.push_back(0x0D);
		expected_cat.push_back(b);
	}

	termios fresh = slave_settings();
	ASSERT_NE(fresh.c_oflag & OPOST, 0u);
	ASSERT_NE(fresh.c_oflag & ONLCR, 0u);
	ASSERT_EQ(run_shell("cat image.rec > " + shell_quoted(slave_path)).status, 0);
	bytes got;
	for (;;) {
		pollfd wait = {master, POLLIN, 0};
		if (poll(&wait, 1, 200) <= 0)
			break;
		unsigned char block[4096];
		ssize_t n = read(master, block, sizeof block);
		if (n <= 0)
			break;
		got.insert(got.end(), block, block + n);
	}
	EXPECT_NE(got, image);
	EXPECT_EQ(got, expected_cat);

	reception r = send({device, "image.rec"}, image);
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.data, image);
}

// Bytes, records, rate and time left on a terminal; nothing with --quiet.
TEST_F(recsend, shows_progress_on_a_terminal_only)
{
	SKIP_FOR_WINDOWS("wine's console is not the terminal given as standard error");
	int err_master = posix_openpt(O_RDWR | O_NOCTTY);
	ASSERT_GE(err_master, 0);
	ASSERT_EQ(grantpt(err_master), 0);
	ASSERT_EQ(unlockpt(err_master), 0);
	int err_slave = open(ptsname(err_master), O_RDWR | O_NOCTTY);
	ASSERT_GE(err_slave, 0);
	bytes image = make_image(0xC000, random_bytes(3000, 19));
	write_file("image.rec", image);
	auto run_to_terminal = [&](const std::vector<std::string> &args) {
		pid_t pid = start(args, err_slave);
		bytes sent, shown;
		int wstatus = 0;
		for (bool ended = false;;) {
			pollfd wait[2] = {{master, POLLIN, 0}, {err_master, POLLIN, 0}};
			int ready = poll(wait, 2, ended ? 0 : 20);
			unsigned char block[4096];
			if (ready > 0 && (wait[0].revents & POLLIN)) {
				ssize_t n = read(master, block, sizeof block);
				sent.insert(sent.end(), block, block + std::max<ssize_t>(n, 0));
			}
			if (ready > 0 && (wait[1].revents & POLLIN)) {
				ssize_t n = read(err_master, block, sizeof block);
				shown.insert(shown.end(), block, block + std::max<ssize_t>(n, 0));
			}
			if (ready > 0)
				continue;
			if (ended)
				break;
			ended = waitpid(pid, &wstatus, WNOHANG) == pid;
		}
		EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
		EXPECT_EQ(sent, image);
		return text_of(shown);
	};
	std::string shown = run_to_terminal({device, "image.rec"});
	std::string last = "recsend: " + std::to_string(image.size()) + "/" +
	    std::to_string(image.size()) + " bytes, 12/12 records, ";
	EXPECT_NE(shown.find(last), std::string::npos) << shown;
	EXPECT_NE(shown.find(" bytes/s, 0:00 left"), std::string::npos) << shown;
	EXPECT_EQ(run_to_terminal({"--quiet", device, "image.rec"}), "");
	close(err_slave);
	close(err_master);
}

TEST_F(recsend, refuses_what_it_cannot_do)
{
	bytes image = make_image(0xC000, {1, 2, 3});
	write_file("image.rec", image);
	const struct {
		std::vector<std::string> args;
		std::string err;
	} cases[] = {
	    {{}, usage_text},
	    {{device}, usage_text},
	    {{"--bogus", device, "image.rec"}, usage_text},
	    {{"--baud"}, usage_text},
	    {{device, "image.rec", "extra"}, usage_text},
	    {{"--baud", "fast", device, "image.rec"},
		"recsend: --baud: not a number from 0 to 4000000: fast\n"},
	    {{"--byte-delay=-1", device, "image.rec"},
		"recsend: --byte-delay: not a number from 0 to 60000000: -1\n"},
	    {{"--profile", "slow", device, "image.rec"},
		"recsend: --profile: no profile slow (line-rate, per-record)\n"},
	    {{device, "missing.rec"},
		"recsend: missing.rec: cannot open: " + reason(ENOENT) + "\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.err);
		reception r = send(c.args, image);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, c.err);
		EXPECT_TRUE(r.data.empty());
	}
	if (!windows_programs) {
		reception r = send({"/dev/null", "image.rec"}, image);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "recsend: /dev/null: not a serial line: " + reason(ENOTTY) + "\n");
		r = send({path("no-such-device"), "image.rec"}, image);
		EXPECT_EQ(r.err, "recsend: " + path("no-such-device") + ": cannot open: " +
		    reason(ENOENT) + "\n");
	}
}

TEST_F(recsend, prints_its_usage_and_version)
{
	for (const char *help : {"--help", "-h"}) {
		program_run r = run_tool(RECSEND, {help});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(text_of(r.out), usage_text);
		EXPECT_EQ(r.err, "");
	}
	program_run r = run_tool(RECSEND, {"--version"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(text_of(r.out), "recsend " PROJECT_VERSION "\n");
}
