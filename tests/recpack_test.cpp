// recpack from the command line: arguments, streams, messages, statuses.
#include "attributes_support.h"
#include "test_support.h"

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <ctime>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

static const bytes example_input = {0x01, 0x02, 0x03};
// ".recpack." and six letters or digits.
constexpr std::size_t new_name_length = 15;
static const bytes example_image = {0x3A, 0xC0, 0x00, 0x40, 0x3A, 0x03, 0x01,
    0x02, 0x03, 0xF7, 0x3A, 0x00, 0x00};

class recpack : public scratch_dir {
protected:
	// recpack never writes to standard error, whatever happens.
	program_run recpack_run(const std::vector<std::string> &args,
	    const run_options &options = {}) const
	{
		program_run r = run_tool(RECPACK, args, options);
		EXPECT_EQ(r.err, "");
		return r;
	}

	void expect_failure(const program_run &r, const std::string &message) const
	{
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(text_of(r.out), message);
	}
};

TEST_F(recpack, too_few_arguments_print_usage_and_touch_nothing)
{
	// Options are no exception: scripts rely on this line and status.
	const std::vector<std::string> arg_lists[] = {{}, {"C000"}, {"C000", "missing"},
	    {"--help"}, {"-h"}, {"--version"}, {"/?"}};
	for (const auto &args : arg_lists) {
		program_run r = recpack_run(args);
		expect_failure(r, "usage: recpack start-address(hex) input-file output-file\n");
	}
}

TEST_F(recpack, converts_a_file_and_ignores_extra_arguments)
{
	write_file("in", example_input);
	for (const std::vector<std::string> &args :
	    {std::vector<std::string>{"C000", "in", "out"}, {"C000", "in", "out", "extra", "-"}}) {
		std::filesystem::remove(path("out"));
		program_run r = recpack_run(args);
		EXPECT_EQ(r.status, 0);
		EXPECT_TRUE(r.out.empty());
		EXPECT_EQ(read_file("out"), example_image);
	}
}

TEST_F(recpack, reads_the_start_address_as_hexadecimal)
{
	struct {
		const char *arg;
		bytes header;
	} cases[] = {
	    {"c000", {0x3A, 0xC0, 0x00, 0x40}},
	    {"C000", {0x3A, 0xC0, 0x00, 0x40}},
	    {"0xC000", {0x3A, 0xC0, 0x00, 0x40}},
	    {"0Xc000", {0x3A, 0xC0, 0x00, 0x40}},
	    {"c000h", {0x3A, 0xC0, 0x00, 0x40}},
	    {" \tc000", {0x3A, 0xC0, 0x00, 0x40}},
	    {"+c000", {0x3A, 0xC0, 0x00, 0x40}},
	    {"8000", {0x3A, 0x80, 0x00, 0x80}},
	    {"-1", {0x3A, 0xFF, 0xFF, 0x02}},
	    {"12345", {0x3A, 0x23, 0x45, 0x98}},
	    {"-10000", {0x3A, 0x00, 0x00, 0x00}},
	    {"", {0x3A, 0x00, 0x00, 0x00}},
	    {"xyz", {0x3A, 0x00, 0x00, 0x00}},
	    {"0x", {0x3A, 0x00, 0x00, 0x00}},
	    {"-", {0x3A, 0x00, 0x00, 0x00}},
	    {"8000000000001234", {0x3A, 0x12, 0x34, 0xBA}},
	    {"-8000000000001234", {0x3A, 0xED, 0xCC, 0x47}},
	    {"123456789abcdef0123456789", {0x3A, 0xFF, 0xFF, 0x02}},
	    // $ or & before the digits, as 6502 and 6809 sources write hex;
	    // what follows the one character is read as above.
	    {"$C000", {0x3A, 0xC0, 0x00, 0x40}},
	    {"&C000", {0x3A, 0xC0, 0x00, 0x40}},
	    {" $c000", {0x3A, 0xC0, 0x00, 0x40}},
	    {"\t&c000h", {0x3A, 0xC0, 0x00, 0x40}},
	    {"$ C000", {0x3A, 0xC0, 0x00, 0x40}},
	    {"&0x10", {0x3A, 0x00, 0x10, 0xF0}},
	    {"$-1", {0x3A, 0xFF, 0xFF, 0x02}},
	    {"$12345", {0x3A, 0x23, 0x45, 0x98}},
	    {"$", {0x3A, 0x00, 0x00, 0x00}},
	    {"&", {0x3A, 0x00, 0x00, 0x00}},
	    {"$$C000", {0x3A, 0x00, 0x00, 0x00}},
	    {"$&C000", {0x3A, 0x00, 0x00, 0x00}},
	    {"$xyz", {0x3A, 0x00, 0x00, 0x00}},
	    // Anywhere else a $ or & is no prefix.
	    {"-$C000", {0x3A, 0x00, 0x00, 0x00}},
	    {"x$C000", {0x3A, 0x00, 0x00, 0x00}},
	    {"#$C000", {0x3A, 0x00, 0x00, 0x00}},
	    {"0$C000", {0x3A, 0x00, 0x00, 0x00}},
	    {"8000$C000", {0x3A, 0x80, 0x00, 0x80}},
	    // Leading zeros are no digits of the value.
	    {"00000000000000000001", {0x3A, 0x00, 0x01, 0xFF}},
	    {"0x000000000000000000000000c000", {0x3A, 0xC0, 0x00, 0x40}},
	};
	for (const auto &c : cases) {
		program_run r = recpack_run({c.arg, "/dev/null", "-"});
		EXPECT_EQ(r.status, 0) << '"' << c.arg << '"';
		bytes expected = concat({c.header, {0x3A, 0x00, 0x00}});
		EXPECT_EQ(r.out, expected) << '"' << c.arg << '"';
	}
}

TEST_F(recpack, missing_input_is_reported_and_output_is_not_created)
{
	program_run r = recpack_run({"0", "missing", "out"});
	expect_failure(r, "cannot open missing\n");
	EXPECT_FALSE(exists("out"));
}

TEST_F(recpack, unwritable_output_is_reported)
{
	write_file("in", example_input);
	program_run r = recpack_run({"0", "in", "no/such/dir/out"});
	expect_failure(r, "cannot open no/such/dir/out\n");
}

TEST_F(recpack, only_a_lone_dash_means_a_standard_stream)
{
	write_file("-", example_input);
	program_run r = recpack_run({"C000", "./-", "--"}, {.close_stdin = true});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file("--"), example_image);
}

TEST_F(recpack, passes_every_byte_through_files_and_standard_streams)
{
	// Line ends, an end-of-file character and the record mark among them.
	bytes input = concat({{0x01, 0x0A, 0x1A, 0x0D, 0x0A, 0x02, 0x00, 0x3A, 0x0D}, random_bytes(300, 3)});
	for (int i = 0; i < 256; i++)
		input.push_back(static_cast<unsigned char>(i));
	write_file("in", input);
	const struct {
		const char *in_arg, *out_arg;
	} cases[] = {{"in", "out"}, {"-", "-"}, {"in", "-"}, {"-", "out"}};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.in_arg) + " to " + c.out_arg);
		std::filesystem::remove(path("out"));
		program_run r = recpack_run({"1000", c.in_arg, c.out_arg}, {.stdin_path = path("in")});
		EXPECT_EQ(r.status, 0);
		parsed_image parsed = parse_image(std::string(c.out_arg) == "-" ? r.out : read_file("out"));
		ASSERT_TRUE(parsed.valid) << parsed.fault;
		EXPECT_EQ(parsed.payload, input);
		EXPECT_EQ(parsed.start_address, 0x1000);
	}
}

TEST_F(recpack, takes_names_in_any_script_and_shows_them_as_typed)
{
	write_file("日本.bin", example_input);
	EXPECT_EQ(recpack_run({"C000", "日本.bin", "ευρώ.rec"}).status, 0);
	EXPECT_EQ(read_file("ευρώ.rec"), example_image);
	expect_failure(recpack_run({"0", "ñame-missing.bin", "out"}), "cannot open ñame-missing.bin\n");
}

// Input and output the same file, under whatever names.
TEST_F(recpack, same_file_for_input_and_output_encodes_the_former_contents)
{
	enum name_kind { plain, symbolic_link, hard_link, standard_input };
	const std::string long_name(245, 'n');
	const struct {
		std::string file, out_arg;
		name_kind kind;
		unsigned mode;
		int owner, group;  // -1: nobody's, when this is root
	} cases[] = {
	    {"image", "image", plain, 0640, -1, -1},
	    {"image", "./image", plain, 0640, -1, -1},
	    {"image", "link", symbolic_link, 0640, -1, -1},
	    {"image", "hard", hard_link, 0640, -1, -1},
	    {"image", "image", standard_input, 0640, -1, -1},
	    {long_name, long_name, plain, 0640, -1, -1},
	    {"image", "image", plain, 0755, 1, 2},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.out_arg.substr(0, 20) + (c.kind == standard_input ? " from standard input" : ""));
		if (c.kind == symbolic_link && windows_programs) {
			std::cout << "(case skipped) " << c.out_arg
				  << ": a Linux symbolic link is no link to a Windows program\n";
			continue;
		}
		if (c.kind == standard_input && windows_programs) {
			std::cout << "(case skipped) standard input: wine's, from a Linux file, is no file handle\n";
			continue;
		}
		if (c.owner >= 0 && !as_root()) {
			std::cout << "(case skipped) owner " << c.owner << ": only root can give one\n";
			continue;
		}
		bytes input = random_bytes(5000, 5);
		write_file(c.file, input);
		std::filesystem::permissions(path(c.file), std::filesystem::perms(c.mode));
		if (c.owner >= 0)
			ASSERT_EQ(chown(path(c.file).c_str(), c.owner, c.group), 0);
		else
			own(c.file);
		std::filesystem::create_symlink(c.file, path("link"));
		// A second name makes it a file written in place.
		if (c.kind == hard_link)
			std::filesystem::create_hard_link(path(c.file), path("hard"));
		struct stat before;
		ASSERT_EQ(stat(path(c.file).c_str(), &before), 0);

		program_run r = c.kind == standard_input
		    ? recpack_run({"C000", "-", c.out_arg}, {.stdin_path = path(c.file)})
		    : recpack_run({"C000", c.file, c.out_arg});
		EXPECT_EQ(r.status, 0);
		parsed_image parsed = parse_image(read_file(c.file));
		ASSERT_TRUE(parsed.valid) << parsed.fault;
		EXPECT_EQ(parsed.payload, input);
		EXPECT_TRUE(std::filesystem::is_symlink(path("link")));
		struct stat after;
		ASSERT_EQ(stat(path(c.file).c_str(), &after), 0);
		if (!windows_programs) {
			EXPECT_EQ(after.st_mode & 07777u, c.mode);
			EXPECT_EQ(after.st_uid, before.st_uid);
			EXPECT_EQ(after.st_gid, before.st_gid);
		}
		// Replaced by a new file, but for the file of two names.
		if (c.kind == hard_link) {
			EXPECT_EQ(after.st_ino, before.st_ino);
			EXPECT_EQ(read_file("hard"), read_file(c.file));
			std::filesystem::remove(path("hard"));
		} else {
			EXPECT_NE(after.st_ino, before.st_ino);
		}
		std::vector<std::string> expected_names = {c.file, "link"};
		std::sort(expected_names.begin(), expected_names.end());
		EXPECT_EQ(names(), expected_names);
		std::filesystem::remove(path("link"));
		std::filesystem::remove(path(c.file));
	}
}

// Linux counts the links of a walk again when it starts the walk over,
// as it does when a mount changes anywhere on the machine meanwhile (cases
// of these suites mount tmpfs): now and then it refuses a chain of 40 as
// one of too many. A run in which the system refused so to open l40 says
// nothing of recpack's own walk, and is made again; strace shows which
// runs those are: its log at log_path holds the failed opens.
static bool system_refused_chain(const std::string &log_path)
{
	std::ifstream log(log_path);
	std::string line;
	while (std::getline(log, line))
		if ((line.rfind("open(", 0) == 0 || line.rfind("openat(", 0) == 0) &&
		    line.find("\"l40\"") != std::string::npos && line.find(" = -1 ELOOP") != std::string::npos)
			return true;
	return false;
}

// A chain of 40 links is followed as the system follows it; one of 41 the
// system refuses. A link that cannot be read leaves the file as it was.
TEST_F(recpack, follows_links_as_far_as_the_system_does)
{
	SKIP_FOR_WINDOWS("a Linux symbolic link is no link to a Windows program");
	const bytes input = random_bytes(3000, 22);
	write_file("prog.bin", input);
	// l1 leads to prog.bin, each further one to the one before.
	std::string previous = "prog.bin";
	for (int i = 1; i <= 41; i++) {
		char name[8];
		std::snprintf(name, sizeof name, "l%d", i);
		std::filesystem::create_symlink(previous, path(name));
		previous = name;
	}
	// recpack C000 l40 l40, with inject (strace's options that make a call
	// fail) where strace can trace it.
	const bool traced = on_linux && has_strace();
	const auto run_over_chain = [&](const std::vector<std::string> &inject) {
		if (!traced)
			return run_tool(RECPACK, {"C000", "l40", "l40"});
		std::vector<std::string> prefix = {"strace", "-o", path(".trace"), "-E",
		    "ASAN_OPTIONS=detect_leaks=0", "-e", "trace=open,openat,readlinkat", "-e", "status=failed"};
		prefix.insert(prefix.end(), inject.begin(), inject.end());
		for (int attempt = 1;; attempt++) {
			program_run r = run_tool(RECPACK, {"C000", "l40", "l40"}, {.prefix = prefix});
			bool refused = system_refused_chain(path(".trace"));
			std::filesystem::remove(path(".trace"));
			if (!refused)
				return r;
			std::cout << "(run again) the system refused to open l40 as too many links\n";
			if (attempt == 20) {
				ADD_FAILURE() << "the system refused to open l40 in each of " << attempt << " runs";
				return r;
			}
		}
	};
	program_run r = run_over_chain({});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0) << text_of(r.out);
	EXPECT_EQ(r.out, bytes());
	EXPECT_EQ(parse_image(read_file("prog.bin")).payload, input);
	EXPECT_TRUE(std::filesystem::is_symlink(path("l40")));
	EXPECT_EQ(names().size(), 42u);

	write_file("prog.bin", input);
	expect_failure(recpack_run({"C000", "prog.bin", "l41"}), "cannot open l41\n");
	EXPECT_EQ(read_file("prog.bin"), input);
	EXPECT_EQ(names().size(), 42u);

	SKIP_UNLESS_LINUX("strace makes the link's reading fail");
	if (!traced)
		GTEST_SKIP() << "strace is not installed";
	r = run_over_chain({"-e", "inject=readlinkat:error=EIO:when=20"});
	expect_failure(r, "cannot write l40\n");
	EXPECT_EQ(read_file("prog.bin"), input);
	EXPECT_EQ(names().size(), 42u);
}

TEST_F(recpack, writes_to_a_device_as_it_is_even_when_it_was_read)
{
	SKIP_FOR_WINDOWS("a Linux device node is no device to a Windows program");
	if (!as_root())
		GTEST_SKIP() << "making a device node takes root";
	// The null device, under a name of the scratch directory.
	struct stat null_device;
	ASSERT_EQ(stat("/dev/null", &null_device), 0);
	ASSERT_EQ(mknod(path("null").c_str(), S_IFCHR | 0666, null_device.st_rdev), 0);
	EXPECT_EQ(recpack_run({"0", "null", "null"}).status, 0);
	EXPECT_TRUE(std::filesystem::is_character_file(path("null")));
	EXPECT_EQ(names(), std::vector<std::string>{"null"});
}

TEST_F(recpack, failed_write_over_the_input_leaves_it_as_it_was)
{
	bytes input = random_bytes(20000, 6);
	write_file("prog.bin", input);
	// A file size limit of 8 KiB, with its signal ignored, fails a write.
	expect_failure(run_shell("trap '' XFSZ; ulimit -f 16; exec " + tool_command(RECPACK) +
			   " C000 prog.bin ./prog.bin"),
	    "cannot write ./prog.bin\n");
	EXPECT_EQ(read_file("prog.bin"), input);
	EXPECT_EQ(names(), std::vector<std::string>{"prog.bin"});
}

// Where no new file can be had for want of room, the input is not
// written in place either: the run fails and the input stays whole.
TEST_F(recpack, no_room_for_a_new_file_leaves_the_input_as_it_was)
{
	SKIP_UNLESS_LINUX("small tmpfs mounts in a mount namespace of the test's own");
	SKIP_FOR_WINDOWS("mounts are Linux's own, and the wine server writes elsewhere");
	if (!as_root())
		GTEST_SKIP() << "mounting a tmpfs takes root";
	// Each script runs in the tmpfs at t, with f a copy of the input: 40
	// KiB, 10 pages, whose image takes 11.
	const std::string deep_dir = "for i in $(seq 20); do mkdir " + std::string(250, 'd') +
	    " && cd -P " + std::string(250, 'd') + " || exit 9; done; ";
	const struct {
		const char *what, *options;
		std::string steps;
	} cases[] = {
	    {"no inode left", "size=1m,nr_inodes=2", ""},
	    {"no room for the image", "size=64k", ""},
	    {"no room, from a working directory deeper than PATH_MAX", "size=64k,nr_inodes=64", deep_dir},
	};
	write_file("input", random_bytes(40960, 11));
	std::filesystem::create_directory(path("t"));
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		program_run r = run({"unshare", "-m", "sh", "-c",
		    std::string("mount -t tmpfs -o ") + c.options + " none t && cd t && " + c.steps +
			"cat \"$0\" > f && " + tool_command(RECPACK) +
			" 0 f f; echo \"status $?\"; cmp -s f \"$0\" && echo intact; ls -A",
		    path("input")});
		EXPECT_EQ(text_of(r.out), "cannot write f\nstatus 1\nintact\nf\n") << r.err;
	}
}

// Every signal that ends the process by default (SIGKILL and SIGSTOP
// cannot be caught) removes the new file, and still ends it.
TEST_F(recpack, run_ended_by_a_signal_over_the_input_leaves_it_as_it_was)
{
	bytes input = random_bytes(20000, 6);
	write_file("prog.bin", input);
	// A file size limit of 8 KiB, whose signal ends the process. A Windows
	// program's new file goes with its last handle, which the wine server
	// closes once it has seen the process end.
	program_run r = run_shell("ulimit -f 16; exec " + tool_command(RECPACK) + " C000 prog.bin prog.bin");
	EXPECT_EQ(r.status, 128 + SIGXFSZ);
	EXPECT_EQ(read_file("prog.bin"), input);
	for (int ms = 0; windows_programs && ms < 5000 && names().size() > 1; ms += 10)
		sleep_ms(10);
	EXPECT_EQ(names(), std::vector<std::string>{"prog.bin"});

	SKIP_FOR_WINDOWS("strace traces no Windows program");
	SKIP_UNLESS_LINUX("strace sends the signals");
	if (!has_strace())
		GTEST_SKIP() << "strace is not installed";
	// strace sends each while the new file is synced; SIGTERM also as the
	// new file is given its owner, before the handler could have been armed
	// but for the signals being blocked.
	struct signal_case {
		int signal;
		const char *at;
		bool real_time;
	};
	std::vector<signal_case> cases = {
	    {SIGHUP, "fsync", false}, {SIGINT, "fsync", false}, {SIGQUIT, "fsync", false},
	    {SIGUSR1, "fsync", false}, {SIGUSR2, "fsync", false}, {SIGPIPE, "fsync", false},
	    {SIGALRM, "fsync", false}, {SIGTERM, "fsync", false}, {SIGXCPU, "fsync", false},
	    {SIGVTALRM, "fsync", false}, {SIGPROF, "fsync", false}, {SIGSYS, "fsync", false},
	    {SIGTRAP, "fsync", false}, {SIGTERM, "fchown", false},
	};
#ifdef SIGRTMIN
	cases.push_back({SIGRTMIN, "fsync", true});
	cases.push_back({SIGRTMAX, "fsync", true});
#endif
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(strsignal(c.signal)) + " at " + c.at);
		if (c.real_time && *TOOL_LAUNCHER) {
			std::cout << "(case skipped) " << strsignal(c.signal)
				  << ": an emulator keeps real-time signals for itself\n";
			continue;
		}
		program_run sent = run_tool(RECPACK, {"C000", "prog.bin", "prog.bin"},
		    {.prefix = strace_prefix({"-e", std::string("trace=") + c.at, "-e",
			 std::string("inject=") + c.at + ":signal=" + std::to_string(c.signal)})});
		EXPECT_EQ(sent.status, 128 + c.signal);
		EXPECT_EQ(read_file("prog.bin"), input);
		EXPECT_EQ(names(), std::vector<std::string>{"prog.bin"});
	}
	// SIGKILL cannot be caught: the new file stays.
	program_run killed = run_tool(RECPACK, {"C000", "prog.bin", "prog.bin"},
	    {.prefix = strace_prefix({"-e", "inject=fsync:signal=SIGKILL"})});
	EXPECT_EQ(killed.status, 128 + SIGKILL);
	EXPECT_EQ(read_file("prog.bin"), input);
	std::vector<std::string> left = names();
	ASSERT_EQ(left.size(), 2u);
	EXPECT_EQ(left[0].rfind(".recpack.", 0), 0u);
	EXPECT_EQ(parse_image(read_file(left[0])).payload, input);
	std::filesystem::remove(path(left[0]));
	// Until it is given the input's owner and mode, the new file is its
	// maker's alone: killed just after the owner is set, it has mode 0600.
	std::filesystem::permissions(path("prog.bin"), std::filesystem::perms(0644));
	killed = run_tool(RECPACK, {"C000", "prog.bin", "prog.bin"},
	    {.prefix = strace_prefix({"-e", "trace=fchown", "-e", "inject=fchown:signal=SIGKILL"})});
	EXPECT_EQ(killed.status, 128 + SIGKILL);
	left = names();
	ASSERT_EQ(left.size(), 2u);
	struct stat made;
	ASSERT_EQ(stat(path(left[0]).c_str(), &made), 0);
	EXPECT_EQ(made.st_mode & 07777, 0600u);
	std::filesystem::remove(path(left[0]));
	// A signal that was ignored stays ignored.
	program_run ignored = run_shell("trap '' USR1; exec strace -o /dev/null -E ASAN_OPTIONS=detect_leaks=0 "
	    "-e trace=fsync -e inject=fsync:signal=USR1 " + tool_command(RECPACK) + " C000 prog.bin prog.bin");
	EXPECT_EQ(ignored.status, 0);
	EXPECT_EQ(parse_image(read_file("prog.bin")).payload, input);
	EXPECT_EQ(names(), std::vector<std::string>{"prog.bin"});
}

TEST_F(recpack, writes_in_place_where_no_new_file_can_be_made_beside_it)
{
	SKIP_FOR_WINDOWS("the wine server runs as another user");
	if (as_root())
		SKIP_UNLESS_LINUX("root runs the programs as another user with setpriv");
	if (!unprivileged_can_run(RECPACK))
		GTEST_SKIP() << "another user cannot run the program under test, even copied to the "
				"temporary directory";
	bytes input = random_bytes(600, 8);
	std::filesystem::create_directory(path("shut"));
	write_file("shut/image", input);
	own("shut/image");
	std::filesystem::permissions(path("shut"), std::filesystem::perms(0555));
	program_run r = run_unprivileged(RECPACK, {"C000", "shut/image", "shut/image"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, bytes());
	parsed_image parsed = parse_image(read_file("shut/image"));
	ASSERT_TRUE(parsed.valid) << parsed.fault;
	EXPECT_EQ(parsed.payload, input);
	std::filesystem::permissions(path("shut"), std::filesystem::perms(0755));

	// In a directory open to the user: a file that may not be written is
	// refused, not replaced...
	std::filesystem::create_directory(path("open"));
	own("open");
	write_file("open/locked", input);
	own("open/locked");
	std::filesystem::permissions(path("open/locked"), std::filesystem::perms(0444));
	expect_failure(run_unprivileged(RECPACK, {"C000", "open/locked", "open/locked"}),
	    "cannot open open/locked\n");
	EXPECT_EQ(read_file("open/locked"), input);

	// ...one's own is replaced there, though the working directory and the
	// one above may not be written, also through a link that is there...
	write_file("open/mine", input);
	own("open/mine");
	std::filesystem::create_symlink("open/mine", path("to-mine"));
	for (const char *name : {"open/mine", "to-mine"}) {
		SCOPED_TRACE(name);
		struct stat before, after;
		ASSERT_EQ(stat(path("open/mine").c_str(), &before), 0);
		EXPECT_EQ(run_unprivileged(RECPACK, {"C000", name, name}).status, 0);
		ASSERT_EQ(stat(path("open/mine").c_str(), &after), 0);
		EXPECT_NE(after.st_ino, before.st_ino);
		EXPECT_EQ(after.st_uid, before.st_uid);
		EXPECT_EQ(parse_image(read_file("open/mine")).payload, input);
		write_file("open/mine", input);
	}

	// ...and another's file that may be written is written in place, so
	// that it stays theirs, group and all.
	if (!as_root()) {
		std::cout << "(case skipped) another's file: only root can give one\n";
		return;
	}
	write_file("open/theirs", input);
	ASSERT_EQ(chown(path("open/theirs").c_str(), 0, nobody), 0);
	std::filesystem::permissions(path("open/theirs"), std::filesystem::perms(0666));
	EXPECT_EQ(run_unprivileged(RECPACK, {"C000", "open/theirs", "open/theirs"}).status, 0);
	struct stat theirs;
	ASSERT_EQ(stat(path("open/theirs").c_str(), &theirs), 0);
	EXPECT_EQ(theirs.st_uid, 0u);
	EXPECT_EQ(theirs.st_gid, nobody);
	EXPECT_EQ(theirs.st_mode & 07777, 0666u);
	EXPECT_EQ(parse_image(read_file("open/theirs")).payload, input);
	std::vector<std::string> left;
	for (const auto &entry : std::filesystem::directory_iterator(path("open")))
		left.push_back(entry.path().filename());
	std::sort(left.begin(), left.end());
	EXPECT_EQ(left, (std::vector<std::string>{"locked", "mine", "theirs"}));
}

TEST_F(recpack, writes_over_a_file_mounted_on_its_own)
{
	SKIP_UNLESS_LINUX("the file is bound over another with unshare and mount, "
			  "in a mount namespace of the test's own");
	SKIP_FOR_WINDOWS("mounts are Linux's own");
	if (!as_root())
		GTEST_SKIP() << "a bind mount takes root";
	// A file bound over another, as a container's file mount is, cannot
	// be renamed over: it is rewritten from the whole new file. It lives
	// on a tmpfs of 6 pages, filled by the last case, where the input takes
	// 5 and its image 6. Mounts last as long as their namespace: the script
	// copies out what the mounted file holds.
	const struct {
		const char *what;
		std::size_t size;
		bool full;
	} cases[] = {
	    {"small", 1000, false},
	    {"more than one copy buffer", 8300, false},
	    // Whose image is one byte longer than the copy's buffer.
	    {"a last byte of its own", 8090, false},
	    {"the mounted file's file system full", 20480, true},
	};
	std::filesystem::create_directory(path("t"));
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		bytes input = random_bytes(c.size, 10);
		write_file("input", input);
		write_file("image", {0x01});
		program_run r = run({"unshare", "-m", "sh", "-c",
		    std::string("mount -t tmpfs -o size=24k none t && cat input > t/mounted && ") +
			(c.full ? "head -c 4096 /dev/zero > t/filler && " : "") +
			"mount --bind t/mounted image && { " + tool_command(RECPACK) +
			" C000 image image; echo \"status $?\"; cat t/mounted > after; }"});
		std::filesystem::remove(path("input"));
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(read_file("image"), bytes{0x01});
		std::vector<std::string> left = names();
		if (!c.full) {
			EXPECT_EQ(text_of(r.out), "status 0\n");
			parsed_image parsed = parse_image(read_file("after"));
			ASSERT_TRUE(parsed.valid) << parsed.fault;
			EXPECT_EQ(parsed.payload, input);
			EXPECT_EQ(left, (std::vector<std::string>{"after", "image", "t"}));
			continue;
		}
		// The mounted file is lost, but not the image: the message names
		// the file that holds all of it.
		ASSERT_EQ(left.size(), 4u);
		const std::string kept = left[0];
		EXPECT_EQ(kept.rfind(".recpack.", 0), 0u) << kept;
		EXPECT_EQ(text_of(r.out), "cannot write image (kept whole as " + kept + ")\nstatus 1\n");
		EXPECT_EQ(parse_image(read_file(kept)).payload, input);
		std::filesystem::remove(path(kept));
	}
}

// No new file and no descriptor left over: with descriptors limited to 4
// each must be closed before the next is opened, and with a standard
// stream closed the new file may take its number.
TEST_F(recpack, in_place_runs_leave_no_file_or_descriptor_behind)
{
	// The limit is on descriptor numbers: those the test was given go first.
	const char *limit_4 = "exec bash -c 'for fd in /proc/$$/fd/*; do n=${fd##*/}; "
	    "[ $n -gt 2 ] && eval \"exec $n>&-\"; done; ulimit -n 4; exec \"$0\" \"$@\"'";
	const struct {
		const char *what, *shell;
		const char *out_arg;
		bool linux_only;  // and not under wine
		bool two_names = false;  // another name, "other": written in place
		bool in_directory = false;  // the input is d/prog.bin
	} cases[] = {
	    {"descriptors limited to 4", limit_4, "prog.bin", true},
	    {"standard input closed", "exec <&-", "prog.bin", false},
	    {"standard input closed, written in place", "exec <&-", "prog.bin", false, true},
	    // The directory's descriptor may be 0.
	    {"standard input closed, in a directory", "exec <&-", "d/prog.bin", false, false, true},
	    {"standard output closed", "exec >&-", "prog.bin", false},
	    {"standard output closed, another output", "exec >&-", "out", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.linux_only && (windows_programs || !on_linux)) {
			std::cout << "(case skipped) " << c.what << ": Linux's /proc for the descriptors, "
				  << "and not wine, which itself needs more\n";
			continue;
		}
		bytes input = random_bytes(3000, 12);
		const std::string file = c.in_directory ? "d/prog.bin" : "prog.bin";
		std::filesystem::remove_all(path("d"));
		std::filesystem::remove(path("prog.bin"));
		if (c.in_directory)
			std::filesystem::create_directory(path("d"));
		write_file(file, input);
		std::filesystem::remove(path("out"));
		std::filesystem::remove(path("other"));
		if (c.two_names)
			std::filesystem::create_hard_link(path("prog.bin"), path("other"));
		program_run r = run_shell(std::string(c.shell) + " " + tool_command(RECPACK) +
		    " C000 " + file + " " + c.out_arg);
		EXPECT_EQ(r.status, 0) << text_of(r.out) << r.err;
		EXPECT_EQ(parse_image(read_file(c.out_arg)).payload, input);
		std::vector<std::string> expected = {c.in_directory ? "d" : "prog.bin"};
		if (std::string(c.out_arg) == "out")
			expected.insert(expected.begin(), "out");
		if (c.two_names) {
			expected.insert(expected.begin(), "other");
			EXPECT_EQ(read_file("other"), read_file("prog.bin"));
		}
		EXPECT_EQ(names(), expected);
	}
}

// One call to fail, with EIO unless told: the nth of syscall whose line, file
// descriptors shown as paths, holds marker; counted in a run of its own.
struct counted_call {
	const char *syscall = nullptr;
	const char *marker = nullptr;
	int nth = 1;
	const char *error = "EIO";
};

// The descriptors above 2 that a run had open when it ended, from strace's
// log of it: each that a call gave and no close took back.
static std::vector<int> descriptors_left_open(const std::string &log_path)
{
	std::ifstream log(log_path);
	std::vector<int> open_fds;
	std::string line;
	while (std::getline(log, line)) {
		std::size_t equals = line.rfind(" = ");
		if (equals == std::string::npos)
			continue;
		const std::string result = line.substr(equals + 3);
		if (line.rfind("close(", 0) == 0) {
			int fd = std::atoi(line.c_str() + 6);
			open_fds.erase(std::remove(open_fds.begin(), open_fds.end(), fd), open_fds.end());
		} else if ((line.rfind("openat(", 0) == 0 || line.rfind("open(", 0) == 0) &&
		    !result.empty() && std::isdigit(static_cast<unsigned char>(result[0]))) {
			open_fds.push_back(std::atoi(result.c_str()));
		}
	}
	open_fds.erase(std::remove_if(open_fds.begin(), open_fds.end(), [](int fd) { return fd <= 2; }),
	    open_fds.end());
	return open_fds;
}

// Every descriptor an in-place run opens is closed by its end, whichever
// way it goes: strace shows each open and close.
TEST_F(recpack, in_place_runs_close_every_descriptor_they_open)
{
	SKIP_UNLESS_LINUX("strace shows the descriptors");
	SKIP_FOR_WINDOWS("strace traces no Windows program");
	if (!has_strace())
		GTEST_SKIP() << "strace is not installed";
	const std::vector<std::string> cross_device = {"-e", "inject=rename,renameat,renameat2:error=EXDEV"};
	const struct {
		const char *what;
		const char *arg;  // the input and output both
		bool two_names;
		std::vector<std::string> strace_options;
		int status;
		const char *new_file_error = nullptr;  // what making the new file fails with
		std::optional<counted_call> failed_call = {};  // another call that fails
	} cases[] = {
	    {"replaced", "e/prog.bin", false, {}, 0},
	    {"in the working directory", "prog.bin", false, {}, 0},
	    {"through links in other directories", "to-d", false, {}, 0},
	    {"written in place", "e/prog.bin", true, {}, 0},
	    {"copied across devices", "e/prog.bin", false, cross_device, 0},
	    {"the copy's truncation refused", "e/prog.bin", false,
		{"-e", "inject=rename,renameat,renameat2:error=EXDEV", "-e", "inject=ftruncate:error=EIO"}, 1},
	    {"the mode refused", "e/prog.bin", false, {"-e", "inject=fchmod:error=EIO"}, 1},
	    {"the truncation in place refused", "e/prog.bin", true, {"-e", "inject=ftruncate:error=EIO"}, 1},
	    {"the new file refused", "e/prog.bin", false, {}, 0, "EPERM"},
	    {"no room for the new file", "e/prog.bin", false, {}, 1, "ENOSPC"},
	    {"the directory not opened", "e/prog.bin", false, {}, 1, nullptr,
		counted_call{.syscall = "openat", .marker = "\"e/\""}},
	    {"the name not looked at", "e/prog.bin", false, {}, 1, nullptr,
		counted_call{.syscall = "newfstatat", .marker = "\"prog.bin\""}},
	    {"the name not looked at again", "e/prog.bin", false, {}, 1, nullptr,
		counted_call{.syscall = "newfstatat", .marker = "\"prog.bin\"", .nth = 2}},
	    {"the file not opened for writing", "e/prog.bin", false, {}, 1, nullptr,
		counted_call{.syscall = "openat", .marker = "\"prog.bin\", O_WRONLY", .error = "EACCES"}},
	    {"a link not read", "to-d", false, {}, 1, nullptr,
		counted_call{.syscall = "readlinkat", .marker = "\"to-e\""}},
	    {"the new file's sync refused", "e/prog.bin", false, {"-e", "inject=fsync:error=EIO"}, 1},
	};
	const bytes input = random_bytes(3000, 20);
	std::filesystem::create_directory(path("d"));
	std::filesystem::create_directory(path("e"));
	// to-d leads to d/to-e, which leads to e/prog.bin.
	std::filesystem::create_symlink("d/to-e", path("to-d"));
	std::filesystem::create_symlink("../e/prog.bin", path("d/to-e"));
	const std::string log = path(".trace");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		for (const char *name : {"prog.bin", "e/prog.bin", "e/other"})
			std::filesystem::remove(path(name));
		const std::string file = std::string(c.arg) == "prog.bin" ? "prog.bin" : "e/prog.bin";
		write_file(file, input);
		if (c.two_names)
			std::filesystem::create_hard_link(path(file), path("e/other"));
		std::vector<std::string> prefix = {"strace", "-o", log, "-E", "ASAN_OPTIONS=detect_leaks=0"};
		prefix.insert(prefix.end(), c.strace_options.begin(), c.strace_options.end());
		if (c.new_file_error) {
			int n = call_number(RECPACK, {"C000", c.arg, c.arg}, "openat", ".recpack.");
			ASSERT_GT(n, 0) << "no new file was made";
			write_file(file, input);
			prefix.insert(prefix.end(), {"-e", std::string("inject=openat:error=") + c.new_file_error +
			    ":when=" + std::to_string(n)});
		}
		if (c.failed_call) {
			const counted_call &call = *c.failed_call;
			int n = call_number(RECPACK, {"C000", c.arg, c.arg}, call.syscall, call.marker, call.nth);
			ASSERT_GT(n, 0) << "no such call";
			write_file(file, input);
			prefix.insert(prefix.end(), {"-e", std::string("inject=") + call.syscall + ":error=" +
			    call.error + ":when=" + std::to_string(n)});
		}
		program_run r = run_tool(RECPACK, {"C000", c.arg, c.arg}, {.prefix = prefix});
		EXPECT_EQ(r.status, c.status) << text_of(r.out);
		EXPECT_EQ(descriptors_left_open(log), std::vector<int>{});
		std::filesystem::remove(log);
	}
}

// Where only the new file holds the image, the message names it by a path
// that leads to it from the working directory, whatever way the output's
// name went through directories and links.
TEST_F(recpack, kept_new_file_is_named_by_a_path_that_leads_to_it)
{
	SKIP_UNLESS_LINUX("strace injects the failures");
	SKIP_FOR_WINDOWS("strace traces no Windows program");
	if (!has_strace())
		GTEST_SKIP() << "strace is not installed";
	const std::vector<std::string> cross_device = {"-e", "inject=rename,renameat,renameat2:error=EXDEV"};
	const std::string e = path("e");
	const struct {
		std::string arg;     // the input and output both
		std::string shown;   // the kept file's directory, as the message gives it
		std::string folder;  // where it is
	} cases[] = {
	    {"prog.bin", "", "."},
	    {"./prog.bin", "./", "."},
	    {"e/prog.bin", "e/", "e"},
	    {e + "/prog.bin", e + "/", "e"},
	    {"to-d", "d/../e/", "e"},
	    {"d/to-e", "d/../e/", "e"},
	    {"to-abs", e + "/", "e"},
	    {"d/to-abs", e + "/", "e"},
	};
	const bytes input = random_bytes(3000, 21);
	std::filesystem::create_directory(path("d"));
	std::filesystem::create_directory(path("e"));
	std::filesystem::create_symlink("d/to-e", path("to-d"));
	std::filesystem::create_symlink("../e/prog.bin", path("d/to-e"));
	std::filesystem::create_symlink(e + "/prog.bin", path("to-abs"));
	std::filesystem::create_symlink("../to-abs", path("d/to-abs"));
	auto kept_in = [&](const std::string &folder) {
		std::vector<std::string> found;
		for (const auto &entry : std::filesystem::directory_iterator(path(folder)))
			if (entry.path().filename().string().rfind(".recpack.", 0) == 0)
				found.push_back(entry.path().filename());
		return found;
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.arg);
		const std::string file = c.folder + "/prog.bin";
		const std::vector<std::string> args = {"C000", c.arg, c.arg};
		write_file(file, input);
		int n = call_number(RECPACK, args, "fsync", "prog.bin>", 1, cross_device);
		ASSERT_GT(n, 0) << "no such call";
		write_file(file, input);
		std::vector<std::string> options = cross_device;
		options.insert(options.end(), {"-e", "inject=fsync:error=EIO:when=" + std::to_string(n)});
		program_run r = run_tool(RECPACK, args, {.prefix = strace_prefix(options)});
		EXPECT_EQ(r.status, 1);
		std::vector<std::string> kept = kept_in(c.folder);
		ASSERT_EQ(kept.size(), 1u);
		const std::string kept_path = c.shown + kept[0];
		EXPECT_EQ(text_of(r.out), "cannot write " + c.arg + " (kept whole as " + kept_path + ")\n");
		EXPECT_EQ(parse_image(read_file(kept_path)).payload, input);
		std::filesystem::remove(path(c.folder + "/" + kept[0]));
	}
}

// An in-place run of recpack under strace with a failure injected, and
// what must follow it.
enum in_place_outcome { input_as_it_was, replaced, written_in_place, kept_beside };

struct in_place_failure {
	const char *what = "";
	std::vector<std::string> strace_options = {};  // what strace injects
	std::optional<counted_call> failed_call = {};  // and the call it fails
	std::vector<std::string> args = {"C000", "prog.bin", "prog.bin"};
	int status = 1;
	std::string message = "";  // all of standard output, or how it ends
	in_place_outcome result = input_as_it_was;
	bool needs_root = false;   // to give the file to another
	bool two_names = false;    // a second name, "other", makes it written in place
	bool close_stdin = false;  // run without standard input
	bool keep_own_owner = false;  // the input stays this user's, not nobody's
};

// What the system refuses on the way, one call at a time.
TEST_F(recpack, in_place_write_failures_are_reported_and_cost_nothing)
{
	SKIP_UNLESS_LINUX("strace injects the failures");
	SKIP_FOR_WINDOWS("strace traces no Windows program");
	if (!has_strace())
		GTEST_SKIP() << "strace is not installed";
	const std::vector<std::string> cross_device = {"-e", "inject=rename,renameat,renameat2:error=EXDEV"};
	const std::string dir_marker = "<" + dir.string() + ">";
	const in_place_failure cases[] = {
	    {.what = "fsync of the new file",
		.strace_options = {"-e", "inject=fsync:error=EIO"},
		.status = 1, .message = "cannot write prog.bin\n", .result = input_as_it_was},
	    {.what = "close of the new file",
		.failed_call = counted_call{.syscall = "close", .marker = ".recpack."},
		.status = 1, .message = "cannot write prog.bin\n", .result = input_as_it_was},
	    {.what = "rename refused",
		.strace_options = {"-e", "inject=rename,renameat,renameat2:error=EACCES"},
		.status = 1, .message = "cannot write prog.bin\n", .result = input_as_it_was},
	    {.what = "rename across devices: copied",
		.strace_options = cross_device,
		.status = 0, .message = "", .result = written_in_place},
	    // The new file's descriptor is gone by then: the copy may take 0.
	    {.what = "rename across devices, standard input closed",
		.strace_options = cross_device,
		.status = 0, .message = "", .result = written_in_place, .close_stdin = true},
	    // Where no new file may be made, the file is written in place.
	    {.what = "new file refused (EACCES)",
		.failed_call = counted_call{.syscall = "openat", .marker = ".recpack.", .error = "EACCES"},
		.status = 0, .message = "", .result = written_in_place},
	    {.what = "new file refused (EPERM)",
		.failed_call = counted_call{.syscall = "openat", .marker = ".recpack.", .error = "EPERM"},
		.status = 0, .message = "", .result = written_in_place},
	    {.what = "new file refused (EROFS)",
		.failed_call = counted_call{.syscall = "openat", .marker = ".recpack.", .error = "EROFS"},
		.status = 0, .message = "", .result = written_in_place},
	    // The copy reads the new file back: a failed read stops it, and the
	    // new file, which holds all of the image, is named.
	    {.what = "read of the new file for the copy",
		.strace_options = cross_device,
		.failed_call = counted_call{.syscall = "read", .marker = ".recpack."},
		.status = 1, .message = "cannot write prog.bin (kept whole as ", .result = kept_beside},
	    // An interrupted read of the new file is made again.
	    {.what = "read of the new file for the copy interrupted",
		.strace_options = cross_device,
		.failed_call = counted_call{.syscall = "read", .marker = ".recpack.", .error = "EINTR"},
		.status = 0, .message = "", .result = written_in_place},
	    {.what = "write of the copy interrupted",
		.strace_options = cross_device,
		.failed_call = counted_call{.syscall = "write", .marker = "prog.bin>", .error = "EINTR"},
		.status = 0, .message = "", .result = written_in_place},
	    {.what = "write of the copy failed",
		.strace_options = cross_device,
		.failed_call = counted_call{.syscall = "write", .marker = "prog.bin>"},
		.status = 1, .message = "cannot write prog.bin (kept whole as ", .result = kept_beside},
	    // The ACL the directory gave the new file cannot be taken away.
	    {.what = "inherited ACL not removed",
		.strace_options = {"-e", "inject=fremovexattr:error=EIO"},
		.status = 1, .message = "cannot write prog.bin\n", .result = input_as_it_was},
	    {.what = "inherited ACL not supported",
		.strace_options = {"-e", "inject=fremovexattr:error=EOPNOTSUPP"},
		.status = 0, .message = "", .result = replaced},
	    // The file copied over is untouched while it is not cut.
	    {.what = "truncation of the file copied over",
		.strace_options = cross_device,
		.failed_call = counted_call{.syscall = "ftruncate", .marker = "prog.bin>"},
		.status = 1, .message = "cannot write prog.bin\n", .result = input_as_it_was},
	    {.what = "fsync of the copy",
		.strace_options = cross_device,
		.failed_call = counted_call{.syscall = "fsync", .marker = "prog.bin>"},
		.status = 1, .message = "cannot write prog.bin (kept whole as ", .result = kept_beside},
	    {.what = "close of the copy",
		.strace_options = cross_device,
		.failed_call = counted_call{.syscall = "close", .marker = "prog.bin>", .nth = 3},
		.status = 1, .message = "cannot write prog.bin (kept whole as ", .result = kept_beside},
	    // The rename is made, but not durable: said so, and not as a failed write.
	    {.what = "fsync of the directory",
		.failed_call = counted_call{.syscall = "fsync", .marker = dir_marker.c_str()},
		.status = 1, .message = "prog.bin replaced, but its directory could not be synced\n",
		.result = replaced},
	    // A directory whose file system has no sync for it is as durable as
	    // it gets.
	    {.what = "fsync of the directory not supported",
		.failed_call = counted_call{.syscall = "fsync", .marker = dir_marker.c_str(), .error = "EINVAL"},
		.status = 0, .message = "", .result = replaced},
	    {.what = "read interrupted",
		.strace_options = {"-P", path("prog.bin"), "-e", "inject=read:error=EINTR:when=1"},
		.status = 0, .message = "", .result = replaced},
	    {.what = "mode refused",
		.strace_options = {"-e", "inject=fchmod:error=EIO"},
		.status = 1, .message = "cannot write prog.bin\n", .result = input_as_it_was},
	    {.what = "truncation in place refused",
		.strace_options = {"-e", "inject=ftruncate:error=EIO"},
		.status = 1, .message = "cannot write prog.bin\n", .result = input_as_it_was,
		.two_names = true},
	    {.what = "owner refused",
		.strace_options = {"-e", "inject=fchown:error=EPERM"},
		.status = 0, .message = "", .result = written_in_place, .needs_root = true},
	    // The new file is the input's owner's already: nothing is lost.
	    {.what = "owner refused, but the new file has it",
		.strace_options = {"-e", "inject=fchown:error=EPERM"},
		.status = 0, .message = "", .result = replaced, .keep_own_owner = true},
	    // glibc's streams write with write, musl's with writev.
	    {.what = "a write to standard output",
		.strace_options = {"-e", "inject=write,writev:error=EIO:when=1"},
		.args = {"C000", "prog.bin", "-"},
		.status = 1, .message = "cannot write -\n", .result = input_as_it_was},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.needs_root && !as_root()) {
			std::cout << "(case skipped) " << c.what << ": only root can give a file to another\n";
			continue;
		}
		bytes input = random_bytes(20000, 13);
		std::filesystem::remove(path("prog.bin"));  // and the owner a case gave it
		write_file("prog.bin", input);
		if (!c.keep_own_owner)
			own("prog.bin");
		std::filesystem::remove(path("other"));
		if (c.two_names)
			std::filesystem::create_hard_link(path("prog.bin"), path("other"));
		const std::vector<std::string> names_left = c.two_names
		    ? std::vector<std::string>{"other", "prog.bin"} : std::vector<std::string>{"prog.bin"};
		struct stat before;
		ASSERT_EQ(stat(path("prog.bin").c_str(), &before), 0);
		std::vector<std::string> options = c.strace_options;
		if (c.failed_call) {
			const counted_call &call = *c.failed_call;
			int n = call_number(RECPACK, c.args, call.syscall, call.marker, call.nth, c.strace_options);
			ASSERT_GT(n, 0) << "no such call";
			write_file("prog.bin", input);
			if (!c.keep_own_owner)
				own("prog.bin");
			ASSERT_EQ(stat(path("prog.bin").c_str(), &before), 0);
			options.insert(options.end(), {"-e", std::string("inject=") + call.syscall +
			    ":error=" + call.error + ":when=" + std::to_string(n)});
		}
		program_run r = run_tool(RECPACK, c.args,
		    {.close_stdin = c.close_stdin, .prefix = strace_prefix(options)});
		EXPECT_EQ(r.status, c.status);
		std::string out = text_of(r.out);
		std::vector<std::string> left = names();
		struct stat after;
		ASSERT_EQ(stat(path("prog.bin").c_str(), &after), 0);
		switch (c.result) {
		case input_as_it_was:
			EXPECT_EQ(out.substr(out.size() - std::min(out.size(), c.message.size())), c.message);
			EXPECT_EQ(read_file("prog.bin"), input);
			EXPECT_EQ(left, names_left);
			break;
		case replaced:
		case written_in_place:
			EXPECT_EQ(out, c.message);
			EXPECT_EQ(parse_image(read_file("prog.bin")).payload, input);
			EXPECT_EQ(after.st_ino == before.st_ino, c.result == written_in_place);
			EXPECT_EQ(after.st_uid, before.st_uid);
			EXPECT_EQ(left, names_left);
			break;
		case kept_beside:
			ASSERT_EQ(left.size(), 2u);
			EXPECT_EQ(out, c.message + left[0] + ")\n");
			EXPECT_EQ(parse_image(read_file(left[0])).payload, input);
			std::filesystem::remove(path(left[0]));
			break;
		}
	}
}

// The new file's name is drawn from where the stack and heap are, which
// setarch -R holds still: a run shows the name, and a file is made under it
// before the next run, which must leave that file alone and draw another.
TEST_F(recpack, new_file_takes_a_name_that_no_file_has)
{
	SKIP_UNLESS_LINUX("setarch -R fixes the addresses, strace shows and refuses the names");
	SKIP_FOR_WINDOWS("strace traces no Windows program");
	if (!has_strace() || run_shell("setarch -R true").status != 0)
		GTEST_SKIP() << "strace or setarch -R is not at hand";
	const bytes input = random_bytes(5000, 16);
	const bytes theirs = text_bytes("someone else's\n");
	const std::vector<std::string> args = {"C000", "prog.bin", "prog.bin"};
	const std::string log = path(".trace");
	// Bounded: a run that draws names for ever is ended.
	auto traced = [&](const std::vector<std::string> &options) {
		std::vector<std::string> prefix = {"timeout", "-s", "KILL", "30", "setarch", "-R", "strace",
		    "-o", log, "-E", "ASAN_OPTIONS=detect_leaks=0"};
		prefix.insert(prefix.end(), options.begin(), options.end());
		return prefix;
	};
	auto logged = [&] {
		std::ifstream f(log);
		return std::string(std::istreambuf_iterator<char>(f), {});
	};
	write_file("prog.bin", input);
	// A failed sync leaves the input, and so the name drawn, as they were.
	run_tool(RECPACK, args, {.prefix = traced({"-e", "inject=fsync:error=EIO"})});
	std::string trace = logged();
	std::size_t at = trace.find("\".recpack.");
	ASSERT_NE(at, std::string::npos) << "no new file was made";
	const std::string taken = trace.substr(at + 1, new_name_length);
	ASSERT_EQ(names(), (std::vector<std::string>{".trace", "prog.bin"}));

	write_file(taken, theirs);
	program_run r = run_tool(RECPACK, args, {.prefix = traced({})});
	EXPECT_NE(logged().find(taken + "\", O_RDWR|O_CREAT|O_EXCL"), std::string::npos);
	EXPECT_NE(logged().find("EEXIST"), std::string::npos) << "the name was not drawn again";
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, bytes());
	EXPECT_EQ(parse_image(read_file("prog.bin")).payload, input);
	EXPECT_EQ(read_file(taken), theirs);
	std::vector<std::string> expected = {".trace", taken, "prog.bin"};
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(names(), expected);

	// Every name taken: after a hundred the run gives up, and the file on
	// standard input, which may have descriptor 0's place, is not touched.
	write_file("prog.bin", input);
	write_file("stdin.bin", theirs);
	std::filesystem::permissions(path("stdin.bin"), std::filesystem::perms(0644));
	std::filesystem::permissions(path("prog.bin"), std::filesystem::perms(0600));
	int n = call_number(RECPACK, args, "openat", ".recpack.");
	ASSERT_GT(n, 0) << "no new file was made";
	write_file("prog.bin", input);
	std::filesystem::remove(path(taken));
	r = run_tool(RECPACK, args,
	    {.stdin_path = path("stdin.bin"),
		.prefix = traced({"-e", "inject=openat:error=EEXIST:when=" + std::to_string(n) + "+"})});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(text_of(r.out), "cannot write prog.bin\n");
	EXPECT_EQ(read_file("prog.bin"), input);
	EXPECT_EQ(read_file("stdin.bin"), theirs);
	struct stat st;
	ASSERT_EQ(stat(path("stdin.bin").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
	EXPECT_EQ(names(), (std::vector<std::string>{".trace", "prog.bin", "stdin.bin"}));
	// Each attempt drew a name of its own, of letters and digits.
	std::istringstream lines(logged());
	std::vector<std::string> drawn;
	for (std::string line; std::getline(lines, line);) {
		std::size_t name_at = line.find("\".recpack.");
		if (line.rfind("openat(", 0) != 0 || name_at == std::string::npos)
			continue;
		std::size_t end = line.find('"', name_at + 1);
		drawn.push_back(line.substr(name_at + 1, end - name_at - 1));
	}
	EXPECT_EQ(drawn.size(), 100u);
	for (const std::string &name : drawn) {
		EXPECT_EQ(name.size(), new_name_length) << name;
		EXPECT_EQ(name.find_first_not_of(
			      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 9),
		    std::string::npos) << name;
	}
	std::sort(drawn.begin(), drawn.end());
	EXPECT_EQ(std::unique(drawn.begin(), drawn.end()), drawn.end()) << "a name was drawn twice";
}

// The processes run from dir, but for this one: all of them, or those of
// program only.
static std::vector<pid_t> processes_in(const std::filesystem::path &dir,
    const std::filesystem::path &program = {})
{
	std::vector<pid_t> found;
	for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
		std::error_code error;
		const std::string name = entry.path().filename();
		if (name.find_first_not_of("0123456789") == std::string::npos &&
		    std::filesystem::read_symlink(entry.path() / "cwd", error) == dir &&
		    (program.empty() || std::filesystem::read_symlink(entry.path() / "exe", error) == program) &&
		    std::stoi(name) != getpid())
			found.push_back(std::stoi(name));
	}
	return found;
}

// The process of a program under test run from dir (under strace): the
// launcher's, where one runs it.
static pid_t process_of(const std::filesystem::path &dir, const char *tool)
{
	const char *runs = *TOOL_LAUNCHER ? TOOL_LAUNCHER : tool;
	std::vector<pid_t> found = processes_in(dir, std::filesystem::canonical(runs));
	return found.empty() ? -1 : found.front();
}

// Swaps two names at once, as RENAME_EXCHANGE does on Linux: through the
// system call itself, which not every C library wraps.
static bool exchange_names(const std::string &a, const std::string &b)
{
#if defined(__linux__) && defined(SYS_renameat2)
	constexpr unsigned rename_exchange = 1u << 1;
	return syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), rename_exchange) == 0;
#else
	(void)a;
	(void)b;
	return false;
#endif
}

// Reads strace's log from fd until the run has stopped after the nth call
// of syscall: the call is made, and nothing after it.
static bool wait_for_call(int fd, const std::string &syscall, int nth)
{
	std::string log;
	const std::string opening = syscall + "(", stopped = "--- stopped by SIGSTOP ---";
	char buffer[4096];
	ssize_t n;
	std::size_t at = 0;
	bool called = false;
	while ((n = read(fd, buffer, sizeof buffer)) > 0) {
		log.append(buffer, static_cast<std::size_t>(n));
		while (!called && (at = log.find(opening, at)) != std::string::npos) {
			at += opening.size();
			called = --nth == 0;
		}
		if (called && log.find(stopped, at) != std::string::npos)
			return true;
		if (!called)
			at = log.size() >= opening.size() ? log.size() - opening.size() : 0;
	}
	return false;
}

// Another user swaps their file and a link to a file of root's in a
// directory open to all, or takes their file away, while root converts
// the file in place with either program. strace stops the run at a known
// call and the names are changed then.
TEST_F(recpack, replaces_only_the_file_that_was_read_whatever_its_name_does)
{
	SKIP_UNLESS_LINUX("strace stops the run, renameat2 swaps the names");
	SKIP_FOR_WINDOWS("strace traces no Windows program");
	if (!has_strace())
		GTEST_SKIP() << "strace is not installed";
	if (!as_root())
		GTEST_SKIP() << "the swap takes a file of another user";
	enum change {
		symbolic_link_swapped,  // S/prog.lnk, a link to ../secret, swapped with S/prog.bin
		hard_link_swapped,      // S/prog.lnk, another name of secret, swapped so
		removed,                // S/prog.bin removed
		fifo_put_there,         // S/prog.bin removed and a FIFO made under its name
		loop_put_there,         // S/prog.bin removed and a link to itself made under its name
	};
	const std::string stale = reason(ESTALE), gone = reason(ENOENT);
	const struct {
		const char *when;
		const char *tool;
		const char *counted, *marker;
		int nth;
		change made;
		bool two_names;  // S/prog.bin has another name, S/prog.2: written in place
		std::string out, err;
	} cases[] = {
	    {"once the input is read", RECPACK, "close", "prog.bin>", 1, symbolic_link_swapped, false,
		"cannot write S/prog.bin\n", ""},
	    {"just before the rename", RECPACK, "fsync", ".recpack.", 1, symbolic_link_swapped, false,
		"cannot write S/prog.bin\n", ""},
	    // Seen to be the input, then opened to see that it may be written.
	    {"before it is opened to see that it may be written", RECPACK, "newfstatat",
		"\"prog.bin\"", 2, hard_link_swapped, false, "cannot write S/prog.bin\n", ""},
	    {"before it is opened to be written in place", RECPACK, "close", "prog.bin>", 2,
		hard_link_swapped, true, "cannot write S/prog.bin\n", ""},
	    {"before it is opened to see that it may be written, a link", RECPACK, "newfstatat",
		"\"prog.bin\"", 2, symbolic_link_swapped, false, "cannot write S/prog.bin\n", ""},
	    {"before it is opened to be written in place, a link", RECPACK, "close", "prog.bin>", 2,
		symbolic_link_swapped, true, "cannot write S/prog.bin\n", ""},
	    {"once the input is read, removed", RECPACK, "close", "prog.bin>", 1, removed, false,
		"cannot write S/prog.bin\n", ""},
	    {"just before the rename, removed", RECPACK, "fsync", ".recpack.", 1, removed, false,
		"cannot write S/prog.bin\n", ""},
	    {"once the input is read, a FIFO", RECPACK, "close", "prog.bin>", 1, fifo_put_there, false,
		"cannot write S/prog.bin\n", ""},
	    {"once the input is read, a loop of links", RECPACK, "close", "prog.bin>", 1, loop_put_there,
		false, "cannot write S/prog.bin\n", ""},
	    {"recunpack, once the input is read", RECUNPACK, "close", "prog.bin>", 1,
		symbolic_link_swapped, false, "", "recunpack: S/prog.bin: cannot write: " + stale + "\n"},
	    {"recunpack, just before the rename", RECUNPACK, "fsync", ".recpack.", 1,
		symbolic_link_swapped, false, "", "recunpack: S/prog.bin: cannot write: " + stale + "\n"},
	    {"recunpack, once the input is read, removed", RECUNPACK, "close", "prog.bin>", 1, removed,
		false, "", "recunpack: S/prog.bin: cannot write: " + gone + "\n"},
	    {"recunpack, once the input is read, a loop of links", RECUNPACK, "close", "prog.bin>", 1,
		loop_put_there, false, "", "recunpack: S/prog.bin: cannot write: " + reason(ELOOP) + "\n"},
	    {"recunpack, before it is opened to see that it may be written", RECUNPACK, "newfstatat",
		"\"prog.bin\"", 2, hard_link_swapped, false, "", "recunpack: S/prog.bin: cannot write: " + stale + "\n"},
	    {"recunpack, before it is opened to be written in place", RECUNPACK, "close", "prog.bin>", 2,
		hard_link_swapped, true, "", "recunpack: S/prog.bin: cannot write: " + stale + "\n"},
	    {"recunpack, before it is opened to be written in place, a link", RECUNPACK, "close",
		"prog.bin>", 2, symbolic_link_swapped, true, "",
		"recunpack: S/prog.bin: cannot write: " + reason(ELOOP) + "\n"},
	    {"recunpack, before it is opened to see that it may be written, a link", RECUNPACK,
		"newfstatat", "\"prog.bin\"", 2, symbolic_link_swapped, false, "",
		"recunpack: S/prog.bin: cannot write: " + reason(ELOOP) + "\n"},
	};
	const bytes secret = text_bytes("root's own\n");
	const bytes theirs = random_bytes(2000, 14);
	ASSERT_EQ(run_tool(RECPACK, {"0", "-", "-"}, {.stdout_path = path("theirs.rec")}).status, 0);
	write_file("theirs.bin", theirs);
	ASSERT_EQ(run_tool(RECPACK, {"0", "theirs.bin", "theirs.rec"}).status, 0);
	const bytes their_image = read_file("theirs.rec");
	std::filesystem::create_directory(path("S"));
	std::filesystem::permissions(path("S"), std::filesystem::perms(01777));
	auto names_in_s = [&] {
		std::vector<std::string> left;
		for (const auto &entry : std::filesystem::directory_iterator(path("S")))
			left.push_back(entry.path().filename());
		std::sort(left.begin(), left.end());
		return left;
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.when);
		const bytes &their_file = c.tool == std::string(RECPACK) ? theirs : their_image;
		auto set_up = [&] {
			for (const std::string &name : names_in_s())
				std::filesystem::remove(path("S/" + name));
			write_file("secret", secret);
			std::filesystem::permissions(path("secret"), std::filesystem::perms(0600));
			write_file("S/prog.bin", their_file);
			own("S/prog.bin");
			if (c.two_names)
				std::filesystem::create_hard_link(path("S/prog.bin"), path("S/prog.2"));
			if (c.made == symbolic_link_swapped) {
				std::filesystem::create_symlink("../secret", path("S/prog.lnk"));
				ASSERT_EQ(lchown(path("S/prog.lnk").c_str(), nobody, nobody), 0);
			} else if (c.made == hard_link_swapped) {
				std::filesystem::create_hard_link(path("secret"), path("S/prog.lnk"));
			}
		};
		const std::vector<std::string> args = {"S/prog.bin", "S/prog.bin"};
		std::vector<std::string> tool_args = args;
		if (c.tool == std::string(RECPACK))
			tool_args.insert(tool_args.begin(), "0");
		set_up();
		int n = call_number(c.tool, tool_args, c.counted, c.marker, c.nth);
		ASSERT_GT(n, 0) << "no such call";
		set_up();

		// strace stops the run with SIGSTOP at that call and, through a
		// FIFO, says when it has begun: the names are changed while it waits.
		const std::string log = path("strace.log");
		ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
		program_run r;
		std::thread runner([&] {
			r = run_tool(c.tool, tool_args,
			    {.prefix = {"strace", "-o", log, "-y", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
				 std::string("trace=") + c.counted, "-e",
				 std::string("inject=") + c.counted + ":signal=SIGSTOP:when=" + std::to_string(n)}});
		});
		int log_fd = open(log.c_str(), O_RDONLY | O_CLOEXEC);
		EXPECT_TRUE(wait_for_call(log_fd, c.counted, n));
		switch (c.made) {
		case symbolic_link_swapped:
		case hard_link_swapped:
			EXPECT_TRUE(exchange_names(path("S/prog.bin"), path("S/prog.lnk")));
			break;
		case removed:
			std::filesystem::remove(path("S/prog.bin"));
			break;
		case fifo_put_there:
			std::filesystem::remove(path("S/prog.bin"));
			EXPECT_EQ(mkfifo(path("S/prog.bin").c_str(), 0666), 0);
			break;
		case loop_put_there:
			std::filesystem::remove(path("S/prog.bin"));
			std::filesystem::create_symlink("prog.bin", path("S/prog.bin"));
			break;
		}
		// Continued until strace's log ends with the run: a SIGCONT sent
		// before the stop took hold would be lost.
		// Bounded, so that a run that cannot be found cannot hang the suite:
		// after 30 s everything run from here is ended.
		pid_t tracee = process_of(dir, c.tool);
		fcntl(log_fd, F_SETFL, O_NONBLOCK);
		for (int tries = 0;; tries++) {
			if (tracee <= 0)
				tracee = process_of(dir, c.tool);
			if (tracee > 0)
				kill(tracee, SIGCONT);
			if (tries == 3000) {
				ADD_FAILURE() << "the stopped run was not found, or did not end";
				for (pid_t pid : processes_in(dir))
					kill(pid, SIGKILL);
			}
			sleep_ms(10);
			char buffer[4096];
			ssize_t got = read(log_fd, buffer, sizeof buffer);
			if (got == 0 || (got < 0 && errno != EAGAIN))
				break;
		}
		close(log_fd);
		runner.join();
		std::filesystem::remove(log);

		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(text_of(r.out), c.out);
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(read_file("secret"), secret);
		struct stat st;
		ASSERT_EQ(stat(path("secret").c_str(), &st), 0);
		EXPECT_EQ(st.st_uid, 0u);
		std::vector<std::string> expected = {"prog.bin", "prog.lnk"};
		switch (c.made) {
		case symbolic_link_swapped:
			EXPECT_TRUE(std::filesystem::is_symlink(path("S/prog.bin")));
			EXPECT_EQ(read_file("S/prog.lnk"), their_file);
			break;
		case hard_link_swapped:
			EXPECT_EQ(read_file("S/prog.lnk"), their_file);
			break;
		case removed:
			expected = {};
			break;
		case fifo_put_there:
			EXPECT_TRUE(std::filesystem::is_fifo(path("S/prog.bin")));
			expected = {"prog.bin"};
			break;
		case loop_put_there:
			EXPECT_EQ(std::filesystem::read_symlink(path("S/prog.bin")), "prog.bin");
			expected = {"prog.bin"};
			break;
		}
		if (c.two_names) {
			expected.push_back("prog.2");
			std::sort(expected.begin(), expected.end());
			EXPECT_EQ(read_file("S/prog.2"), their_file);
		}
		EXPECT_EQ(names_in_s(), expected);
	}
}

// A signal whose default is not to end the process, sent while the new
// file is written, leaves the run to end as it would have; one that comes
// as the new file is put in place waits until it is there, and then ends it.
TEST_F(recpack, signals_while_the_new_file_exists_do_only_what_they_would)
{
	SKIP_UNLESS_LINUX("strace sends the signals");
	SKIP_FOR_WINDOWS("strace traces no Windows program");
	if (!has_strace())
		GTEST_SKIP() << "strace is not installed";
	const struct {
		int signal;
		const char *at;
		int status;
		const char *marker = nullptr;  // the one call of at to send it at
		int nth = 1;
	} cases[] = {
	    {SIGWINCH, "fsync", 0}, {SIGCHLD, "fsync", 0}, {SIGURG, "fsync", 0}, {SIGCONT, "fsync", 0},
	    {SIGTSTP, "fsync", 0}, {SIGTTIN, "fsync", 0}, {SIGTTOU, "fsync", 0},
	    {SIGTERM, "rename,renameat,renameat2", 128 + SIGTERM},
	    // As the name is seen to lead to the input still, just before the
	    // rename (after it was seen so as the input was read, and opened).
	    // glibc looks through fstatat; musl, in the working directory,
	    // through lstat.
	    {SIGTERM, "newfstatat,lstat", 128 + SIGTERM, "\"prog.bin\"", 3},
	};
	const bytes input = random_bytes(20000, 17);
	const std::vector<std::string> args = {"C000", "prog.bin", "prog.bin"};
	// Run under strace while this thread sends SIGCONT until the run ends,
	// so that a signal that stops it cannot hold it: after 30 s everything
	// run from here is ended.
	auto run_kept_going = [&](const std::vector<std::string> &options) {
		std::atomic<bool> done = false;
		program_run r;
		std::thread runner([&] {
			r = run_tool(RECPACK, args, {.prefix = strace_prefix(options)});
			done = true;
		});
		for (int tries = 0; !done; tries++) {
			pid_t tracee = process_of(dir, RECPACK);
			if (tracee > 0)
				kill(tracee, SIGCONT);
			if (tries == 3000) {
				ADD_FAILURE() << "the run did not end";
				for (pid_t pid : processes_in(dir))
					kill(pid, SIGKILL);
			}
			sleep_ms(10);
		}
		runner.join();
		return r;
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(strsignal(c.signal)) + " at " + c.at);
		// Under an emulator (qemu) a stop signal is the emulator's: it
		// stops itself for the program, and now and then, with the suite
		// running beside it, it stayed stopped through every SIGCONT. The
		// builds run natively try these.
		const bool stops = c.signal == SIGTSTP || c.signal == SIGTTIN || c.signal == SIGTTOU;
		if (stops && *TOOL_LAUNCHER) {
			std::cout << "(case skipped) " << strsignal(c.signal) << ": stopped by the emulator\n";
			continue;
		}
		write_file("prog.bin", input);
		std::string when;
		if (c.marker) {
			int n = call_number(RECPACK, args, c.at, c.marker, c.nth);
			ASSERT_GT(n, 0) << "no such call";
			write_file("prog.bin", input);
			when = ":when=" + std::to_string(n);
		}
		program_run r = run_kept_going({"-e", std::string("trace=") + c.at, "-e",
			std::string("inject=") + c.at + ":signal=" + std::to_string(c.signal) + when});
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.out, bytes());
		EXPECT_EQ(parse_image(read_file("prog.bin")).payload, input);
		EXPECT_EQ(names(), std::vector<std::string>{"prog.bin"});
	}

	// Once the message names the new file as the one whole copy, a signal
	// leaves that file where it is.
	const std::vector<std::string> cross_device = {"-e", "inject=rename,renameat,renameat2:error=EXDEV"};
	write_file("prog.bin", input);
	int copy_sync = call_number(RECPACK, args, "fsync", "prog.bin>", 1, cross_device);
	ASSERT_GT(copy_sync, 0) << "no such call";
	std::vector<std::string> options = cross_device;
	options.insert(options.end(), {"-e", "inject=fsync:error=EIO:when=" + std::to_string(copy_sync)});
	write_file("prog.bin", input);
	// glibc's stdio writes the message with write, musl's with writev;
	// strace counts each call apart.
	std::string message_call = "write";
	int message = call_number(RECPACK, args, message_call, ".stdout>", 1, options);
	if (message < 0) {
		message_call = "writev";
		write_file("prog.bin", input);
		message = call_number(RECPACK, args, message_call, ".stdout>", 1, options);
	}
	ASSERT_GT(message, 0) << "no such call";
	for (const auto &entry : std::filesystem::directory_iterator(dir))
		if (entry.path().filename().string().rfind(".recpack.", 0) == 0)
			std::filesystem::remove(entry.path());
	write_file("prog.bin", input);
	options.insert(options.end(),
	    {"-e", "inject=" + message_call + ":signal=SIGTERM:when=" + std::to_string(message)});
	program_run r = run_kept_going(options);
	EXPECT_EQ(r.status, 128 + SIGTERM);
	std::vector<std::string> left = names();
	ASSERT_EQ(left.size(), 2u);
	EXPECT_EQ(text_of(r.out), "cannot write prog.bin (kept whole as " + left[0] + ")\n");
	EXPECT_EQ(parse_image(read_file(left[0])).payload, input);
	std::filesystem::remove(path(left[0]));

	// Where no new file may be made and the file is written in place, no
	// signal is held: SIGTERM as it is truncated ends the run.
	write_file("prog.bin", input);
	int new_file = call_number(RECPACK, args, "openat", ".recpack.");
	ASSERT_GT(new_file, 0) << "no new file was made";
	write_file("prog.bin", input);
	r = run_kept_going({"-e", "inject=openat:error=EPERM:when=" + std::to_string(new_file), "-e",
	    "inject=ftruncate:signal=SIGTERM"});
	EXPECT_EQ(r.status, 128 + SIGTERM);
	EXPECT_EQ(names(), std::vector<std::string>{"prog.bin"});
	// The same where the new file could not be given another's owner.
	if (!as_root()) {
		std::cout << "(case skipped) another's owner refused: only root can give a file to another\n";
		return;
	}
	write_file("prog.bin", input);
	own("prog.bin");
	r = run_kept_going({"-e", "inject=fchown:error=EPERM", "-e", "inject=ftruncate:signal=SIGTERM"});
	EXPECT_EQ(r.status, 128 + SIGTERM);
	EXPECT_EQ(names(), std::vector<std::string>{"prog.bin"});
}

TEST_F(recpack, leaves_standard_input_after_the_image_to_the_next_reader)
{
	bytes input = random_bytes(100000, 9);
	write_file("big", input);
	const std::string next_reader = "{ " + tool_command(RECPACK) + " 0 - out; cat > rest; }";
	auto expect_split = [&] {
		parsed_image parsed = parse_image(read_file("out"));
		ASSERT_TRUE(parsed.valid) << parsed.fault;
		EXPECT_EQ(parsed.payload, bytes(input.begin(), input.begin() + 65536));
		EXPECT_EQ(read_file("rest"), bytes(input.begin() + 65536, input.end()));
	};

	EXPECT_EQ(run_shell(next_reader + " < big").status, 0);
	expect_split();

	// A pipe that holds back the rest until the first 65,000 bytes have
	// been taken: the image's last 536 bytes come with the rest.
	int pipe_fds[2];
	ASSERT_EQ(pipe(pipe_fds), 0);
	for (int fd : pipe_fds)
		ASSERT_EQ(fcntl(fd, F_SETFD, FD_CLOEXEC), 0);
	std::thread writer([&] {
		EXPECT_EQ(write(pipe_fds[1], input.data(), 65000), 65000);
		int waiting = 1;
		for (int ms = 0; ms < 10000 && ioctl(pipe_fds[0], FIONREAD, &waiting) == 0 && waiting > 0; ms++)
			sleep_ms(1);
		EXPECT_EQ(waiting, 0) << "the first 65,000 bytes were not taken";
		// The writer always closes its end, so that a failure cannot leave
		// the readers waiting.
		std::size_t at = 65000;
		ssize_t n = 1;
		while (at < input.size() && (n = write(pipe_fds[1], input.data() + at, input.size() - at)) > 0)
			at += static_cast<std::size_t>(n);
		EXPECT_EQ(at, input.size());
		close(pipe_fds[1]);
	});
	program_run r = run({"/bin/sh", "-c", next_reader}, {.stdin_fd = pipe_fds[0]});
	writer.join();
	close(pipe_fds[0]);
	EXPECT_EQ(r.status, 0);
	expect_split();
}

// Once a read of a shared standard input has failed, neither program reads
// it again: what is still there is the next reader's.
TEST_F(recpack, no_read_after_a_failed_one)
{
	SKIP_UNLESS_LINUX("strace makes the read fail");
	SKIP_FOR_WINDOWS("strace traces no Windows program");
	if (!has_strace())
		GTEST_SKIP() << "strace is not installed";
	const bytes input = random_bytes(10000, 23);
	write_file("shared", input);
	const struct {
		const char *tool;
		std::vector<std::string> args;
		std::string message;  // on standard output for recpack, on error for recunpack
	} cases[] = {
	    {RECPACK, {"0", "-", "out"}, "cannot read -\n"},
	    {RECUNPACK, {"-", "out"}, "recunpack: -: cannot read: " + reason(EIO) + "\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.tool);
		// Appended a piece at a time: g++ 12 warns, wrongly, of an overlap
		// where these pieces are joined with +.
		std::string command = "{ strace -o /dev/null -E ASAN_OPTIONS=detect_leaks=0 -P ";
		command += shell_quoted(path("shared"));
		command += " -e trace=read -e inject=read:error=EIO:when=1 ";
		command += tool_command(c.tool);
		for (const std::string &arg : c.args) {
			command += ' ';
			command += shell_quoted(arg);
		}
		command += "; echo \"status $?\" >status; cat >rest; } <shared";
		program_run r = run_shell(command);
		EXPECT_EQ(text_of(read_file("status")), "status 1\n");
		EXPECT_EQ(text_of(r.out) + r.err, c.message);
		EXPECT_EQ(read_file("rest"), input);
		EXPECT_FALSE(exists("out"));
	}
}

TEST_F(recpack, works_as_a_filter)
{
	write_file("in", example_input);
	program_run r = recpack_run({"C000", "-", "-"}, {.stdin_path = path("in")});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, example_image);
}

TEST_F(recpack, converts_only_the_first_65536_bytes)
{
	bytes input = random_bytes(70000, 1);
	bytes first(input.begin(), input.begin() + 65536);
	write_file("in", input);

	program_run from_file = recpack_run({"4000", "in", "out"});
	EXPECT_EQ(from_file.status, 0);
	EXPECT_TRUE(from_file.out.empty());
	parsed_image parsed = parse_image(read_file("out"));
	ASSERT_TRUE(parsed.valid) << parsed.fault;
	EXPECT_EQ(parsed.payload, first);
	EXPECT_EQ(parsed.record_lengths.size(), 258u);

	// A pipe delivers the input in pieces; they still make one image.
	program_run piped = run_shell("cat in | " + tool_command(RECPACK) + " 4000 - - > piped");
	EXPECT_EQ(piped.status, 0);
	EXPECT_EQ(read_file("piped"), read_file("out"));
}

TEST_F(recpack, empty_input_gives_header_and_end_record)
{
	program_run r = recpack_run({"0", "-", "-"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, (bytes{0x3A, 0x00, 0x00, 0x00, 0x3A, 0x00, 0x00}));
}

TEST_F(recpack, read_failure_is_reported_and_output_is_not_created)
{
	std::filesystem::create_directory(path("dir"));
	// Windows opens no directory as a file.
	expect_failure(recpack_run({"0", "dir", "out"}),
	    windows_programs ? "cannot open dir\n" : "cannot read dir\n");
	expect_failure(recpack_run({"0", "-", "out"}, {.close_stdin = true}), "cannot read -\n");
	EXPECT_FALSE(exists("out"));
}

TEST_F(recpack, read_failing_after_some_bytes_is_reported)
{
	SKIP_FOR_WINDOWS("wine waits on an empty non-blocking pipe instead of failing the read");
	expect_failure(run_with_drying_pipe(RECPACK, {"0", "-", "out"}, example_input),
	    "cannot read -\n");
	EXPECT_FALSE(exists("out"));
}

TEST_F(recpack, failing_close_is_reported)
{
	SKIP_FOR_WINDOWS("strace traces no Windows program");
	SKIP_UNLESS_LINUX("strace makes the close fail");
	if (run_shell("command -v strace").status != 0)
		GTEST_SKIP() << "strace is not installed";
	write_file("in", example_input);
	expect_failure(run_with_failing_close(RECPACK, "in", {"0", "in", "out"}), "cannot read in\n");
	EXPECT_FALSE(exists("out"));
	expect_failure(run_with_failing_close(RECPACK, "out", {"0", "in", "out"}), "cannot write out\n");
	// Standard output's close, when it is the output: the status tells.
	std::filesystem::remove(path("out"));
	program_run r = run_tool(RECPACK, {"C000", "in", "-"},
	    {.stdout_path = path("out"),
		.prefix = strace_prefix({"-P", path("out"), "-e", "trace=close", "-e", "inject=close:error=EIO"})});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(read_file("out"), example_image);
}

TEST_F(recpack, write_failure_is_reported)
{
	write_file("in", example_input);
	// With standard output itself failing there is nowhere to say so;
	// the status tells.
	EXPECT_EQ(recpack_run({"0", "in", "-"}, {.close_stdout = true}).status, 1);

	SKIP_UNLESS_LINUX("/dev/full fails each write");
	const std::string full = device("/dev/full");
	expect_failure(recpack_run({"0", "in", full}), "cannot write " + full + "\n");
	EXPECT_EQ(recpack_run({"0", "in", "-"}, {.stdout_path = full}).status, 1);
}

// The new file carries the input's access, never more: its ACL (a 0600
// file shared with one user shows 0660, its mask as the group's bits) and
// its other extended attributes, those that say nothing of the old bytes.
// Where the ACL cannot be carried the file is written in place; where
// there is no room for the attributes the run says so.
TEST_F(recpack, in_place_keeps_the_acl_and_the_extended_attributes)
{
	SKIP_UNLESS_LINUX("the attributes and strace are Linux's");
	SKIP_FOR_WINDOWS("a Windows program's new file takes its ACL from the directory");
	if (!has_strace())
		GTEST_SKIP() << "strace is not installed";
	const attribute_bytes acl = posix_acl({{acl_user_obj, 6}, {acl_user, 6, nobody},
	    {acl_group_obj, 0}, {acl_mask, 6}, {acl_other, 0}});
	const attribute_bytes comment = text_bytes("kept with the file");
	const bytes input = random_bytes(3000, 19);
	auto make_input = [&] {
		write_file("key.bin", input);
		std::filesystem::permissions(path("key.bin"), std::filesystem::perms(0600));
		bool made = set_attribute(path("key.bin"), "system.posix_acl_access", acl) &&
		    set_attribute(path("key.bin"), "user.comment", comment);
		// Root's own namespaces; a hash of the old bytes and the
		// capabilities granted to them, left behind.
		if (made && as_root())
			made = set_attribute(path("key.bin"), "trusted.note", comment) &&
			    set_attribute(path("key.bin"), "security.note", comment) &&
			    set_attribute(path("key.bin"), "security.ima", text_bytes("old bytes' hash")) &&
			    set_attribute(path("key.bin"), "security.capability", dac_read_search_capability);
		return made;
	};
	if (!make_input())
		GTEST_SKIP() << "the scratch directory's file system holds no ACL or no extended attributes";
	// Once all its bytes are written, the new file is given the other
	// attributes, then its owner, then the ACL: the last fsetxattr.
	const int acl_call = call_number(RECPACK, {"C000", "key.bin", "key.bin"}, "fsetxattr",
	    "system.posix_acl_access");
	ASSERT_GT(acl_call, 1) << "the ACL is not given after the other attributes";
	ASSERT_TRUE(make_input());
	auto at_acl = [&](const char *error) {
		return std::vector<std::string>{"-e", std::string("inject=fsetxattr:error=") + error +
		    ":when=" + std::to_string(acl_call)};
	};
	enum outcome { replaced, written_in_place, input_as_it_was };
	const std::string no_room = "cannot write key.bin (no room for its extended attributes: left as it was)\n";
	const struct {
		const char *what;
		std::vector<std::string> injected;
		int status;
		std::string message;
		outcome result;
		bool comment_kept;
	} cases[] = {
	    {"all carried", {}, 0, "", replaced, true},
	    {"the ACL refused: written in place", at_acl("EOPNOTSUPP"), 0, "", written_in_place, true},
	    {"the other attributes refused: left out",
		{"-e", "inject=fsetxattr:error=EPERM:when=1.." + std::to_string(acl_call - 1)}, 0, "",
		replaced, false},
	    {"no room for the ACL", at_acl("ENOSPC"), 1, no_room, input_as_it_was, true},
	    {"no room for another attribute", {"-e", "inject=fsetxattr:error=ENOSPC:when=1"}, 1, no_room,
		input_as_it_was, true},
	    {"the attributes cannot be read", {"-e", "inject=fgetxattr:error=EIO:when=1"}, 1,
		"cannot write key.bin\n", input_as_it_was, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		ASSERT_TRUE(make_input());
		struct stat before, after;
		ASSERT_EQ(stat(path("key.bin").c_str(), &before), 0);
		ASSERT_EQ(before.st_mode & 07777, 0660u) << "the mask is not the group's bits";
		program_run r = run_tool(RECPACK, {"C000", "key.bin", "key.bin"},
		    {.prefix = strace_prefix(c.injected)});
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(text_of(r.out), c.message);
		EXPECT_EQ(names(), std::vector<std::string>{"key.bin"});
		ASSERT_EQ(stat(path("key.bin").c_str(), &after), 0);
		EXPECT_EQ(after.st_ino == before.st_ino, c.result != replaced);
		EXPECT_EQ(after.st_mode & 07777, 0660u);
		EXPECT_EQ(attribute_of(path("key.bin"), "system.posix_acl_access"), acl);
		EXPECT_EQ(attribute_of(path("key.bin"), "user.comment"),
		    c.comment_kept ? std::optional(comment) : std::nullopt);
		if (c.result == input_as_it_was)
			EXPECT_EQ(read_file("key.bin"), input);
		else
			EXPECT_EQ(parse_image(read_file("key.bin")).payload, input);
		if (as_root()) {
			EXPECT_EQ(attribute_of(path("key.bin"), "security.capability").has_value(),
			    c.result == input_as_it_was);
		}
		if (as_root() && c.result == replaced && c.comment_kept) {
			EXPECT_EQ(attribute_of(path("key.bin"), "trusted.note"), comment);
			EXPECT_EQ(attribute_of(path("key.bin"), "security.note"), comment);
			EXPECT_EQ(attribute_of(path("key.bin"), "security.ima"), std::nullopt);
		}
	}
}

// Reads strace's log from fd until it holds text.
static bool wait_for_text(int fd, const std::string &text)
{
	std::string log;
	char buffer[4096];
	ssize_t n;
	while ((n = read(fd, buffer, sizeof buffer)) > 0) {
		log.append(buffer, static_cast<std::size_t>(n));
		if (log.find(text) != std::string::npos)
			return true;
	}
	return false;
}

// Sends the stopped run SIGCONT until strace's log at fd ends with it: a
// SIGCONT sent before the stop took hold would be lost. Bounded: after
// 30 s everything run from dir is ended.
static void continue_until_done(int fd, const std::filesystem::path &dir, const char *tool)
{
	pid_t tracee = process_of(dir, tool);
	fcntl(fd, F_SETFL, O_NONBLOCK);
	for (int tries = 0;; tries++) {
		if (tracee <= 0)
			tracee = process_of(dir, tool);
		if (tracee > 0)
			kill(tracee, SIGCONT);
		if (tries == 3000) {
			ADD_FAILURE() << "the stopped run was not found";
			for (pid_t pid : processes_in(dir))
				kill(pid, SIGKILL);
		}
		sleep_ms(10);
		char buffer[4096];
		ssize_t got = read(fd, buffer, sizeof buffer);
		if (got == 0 || (got < 0 && errno != EAGAIN))
			break;
	}
}

// A file that cannot be renamed over (strace says EXDEV, as the system
// does for a file mounted on its own) is rewritten from the new file
// through the descriptor it was written with. Its name, which its owner
// could change by then, is not looked up: here, while the run is stopped
// at the rename, it is made a link to another file.
TEST_F(recpack, copies_the_new_file_through_its_descriptor_not_its_name)
{
	SKIP_UNLESS_LINUX("strace stops the run");
	SKIP_FOR_WINDOWS("strace traces no Windows program");
	if (!has_strace())
		GTEST_SKIP() << "strace is not installed";
	const bytes other = text_bytes("another file's bytes\n");
	const bytes input = random_bytes(9000, 20);
	write_file("other", other);
	write_file("prog.bin", input);
	const std::string log = path("strace.log");
	ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
	program_run r;
	std::thread runner([&] {
		r = run_tool(RECPACK, {"C000", "prog.bin", "prog.bin"},
		    {.prefix = {"strace", "-o", log, "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
			"trace=rename,renameat,renameat2", "-e",
			"inject=rename,renameat,renameat2:error=EXDEV:signal=SIGSTOP"}});
	});
	int log_fd = open(log.c_str(), O_RDONLY | O_CLOEXEC);
	EXPECT_TRUE(wait_for_text(log_fd, "(INJECTED)"));
	for (const auto &entry : std::filesystem::directory_iterator(dir)) {
		const std::string name = entry.path().filename();
		if (name.rfind(".recpack.", 0) == 0) {
			std::filesystem::create_hard_link(path("other"), path("swap"));
			std::filesystem::rename(path("swap"), entry.path());
		}
	}
	continue_until_done(log_fd, dir, RECPACK);
	close(log_fd);
	runner.join();
	std::filesystem::remove(log);

	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(text_of(r.out), "");
	EXPECT_EQ(parse_image(read_file("prog.bin")).payload, input);
	EXPECT_EQ(read_file("other"), other);
	EXPECT_EQ(names(), (std::vector<std::string>{"other", "prog.bin"}));
}

// Another user's runs, in directories that may be written and searched but
// not read (drop boxes), or only searched: the directory is used for the
// calls in it alone, and a rename there is not taken for a failure for
// want of the sync that such a directory cannot be opened for.
TEST_F(recpack, replaces_in_directories_that_may_be_searched_but_not_read)
{
	SKIP_UNLESS_LINUX("root runs the programs as another user with setpriv");
	SKIP_FOR_WINDOWS("the wine server runs as another user");
	if (!as_root())
		GTEST_SKIP() << "the directories are another user's, which takes root";
	if (!unprivileged_can_run(RECPACK))
		GTEST_SKIP() << "another user cannot run the program under test, even copied to the "
				"temporary directory";
	const bytes input = random_bytes(4000, 21);
	const struct {
		const char *what;
		unsigned dir_mode;
		bool dir_theirs, file_theirs;
		const char *cd, *name;
		bool replaced;  // or written in place
	} cases[] = {
	    {"a directory of theirs, 0300", 0300, true, true, ".", "d/prog.bin", true},
	    {"the working directory, 0300", 0300, true, true, "d", "prog.bin", true},
	    {"a drop box, 1733", 01733, false, true, ".", "d/prog.bin", true},
	    {"root's, 0711, with a file open to all", 0711, false, false, ".", "d/prog.bin", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::filesystem::create_directory(path("d"));
		write_file("d/prog.bin", input);
		std::filesystem::permissions(path("d/prog.bin"), std::filesystem::perms(0666));
		if (c.file_theirs)
			own("d/prog.bin");
		if (c.dir_theirs)
			own("d");
		std::filesystem::permissions(path("d"), std::filesystem::perms(c.dir_mode));
		struct stat before, after;
		ASSERT_EQ(stat(path("d/prog.bin").c_str(), &before), 0);
		std::filesystem::permissions(dir, std::filesystem::perms(0755));
		program_run r = run({"setpriv", "--reuid=" + std::to_string(nobody),
		    "--regid=" + std::to_string(nobody), "--clear-groups", "sh", "-c",
		    std::string("cd ") + c.cd + " && exec " + tool_command(reachable(RECPACK).c_str()) +
			" C000 " + c.name +
			" " + c.name});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(text_of(r.out), "");
		ASSERT_EQ(stat(path("d/prog.bin").c_str(), &after), 0);
		EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
		EXPECT_EQ(after.st_uid, before.st_uid);
		EXPECT_EQ(parse_image(read_file("d/prog.bin")).payload, input);
		std::filesystem::permissions(path("d"), std::filesystem::perms(0755));
		std::vector<std::string> left;
		for (const auto &entry : std::filesystem::directory_iterator(path("d")))
			left.push_back(entry.path().filename());
		EXPECT_EQ(left, std::vector<std::string>{"prog.bin"});
		std::filesystem::remove_all(path("d"));
	}
}

static std::vector<std::string> concat_options(std::initializer_list<std::vector<std::string>> parts)
{
	std::vector<std::string> all;
	for (const auto &part : parts)
		all.insert(all.end(), part.begin(), part.end());
	return all;
}

// A new file that can be neither put in place nor removed (an append-only
// directory, or one remounted read-only by then) is named in the message.
TEST_F(recpack, names_a_new_file_that_cannot_be_removed)
{
	SKIP_UNLESS_LINUX("strace injects the failures");
	SKIP_FOR_WINDOWS("strace traces no Windows program");
	if (!has_strace())
		GTEST_SKIP() << "strace is not installed";
	auto refused = [](const char *error) {
		return std::vector<std::string>{"-e", std::string("inject=rename,renameat,renameat2:error=") + error,
		    "-e", std::string("inject=unlink,unlinkat:error=") + error};
	};
	const std::vector<std::string> unremovable = {"-e", "inject=unlink,unlinkat:error=EPERM"};
	const struct {
		const char *what;
		std::vector<std::string> injected;
		std::string message;  // up to the new file's name
		bool written;         // the file has the image, or is as it was
		bool new_file_whole;  // the new file has the image, or nothing
		bool needs_root;
	} cases[] = {
	    {"an append-only directory", refused("EPERM"), "cannot write prog.bin (new file left as ", false,
		true, false},
	    {"a file system read-only by then", refused("EROFS"), "cannot write prog.bin (new file left as ",
		false, true, false},
	    // The new file is given its mode once its bytes are all written.
	    {"the mode refused", concat_options({{"-e", "inject=fchmod:error=EIO"}, unremovable}),
		"cannot write prog.bin (new file left as ", false, true, false},
	    // The new file, refused the owner, is copied into the file read.
	    {"the owner refused", concat_options({{"-e", "inject=fchown:error=EPERM"}, unremovable}),
		"prog.bin written, but its new file is left as ", true, true, true},
	    {"the inherited ACL not removed",
		concat_options({{"-e", "inject=fremovexattr:error=EIO"}, unremovable}),
		"cannot write prog.bin (new file left as ", false, false, false},
	    {"copied over the file, as for a mount",
		concat_options({{"-e", "inject=rename,renameat,renameat2:error=EXDEV"}, unremovable}),
		"prog.bin written, but its new file is left as ", true, true, false},
	};
	const bytes input = random_bytes(6000, 22);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.needs_root && !as_root()) {
			std::cout << "(case skipped) " << c.what << ": only root can give a file to another\n";
			continue;
		}
		write_file("prog.bin", input);
		own("prog.bin");
		program_run r = run_tool(RECPACK, {"C000", "prog.bin", "prog.bin"},
		    {.prefix = strace_prefix(c.injected)});
		EXPECT_EQ(r.status, 1);
		std::vector<std::string> left = names();
		ASSERT_EQ(left.size(), 2u);
		const std::string new_file = left[0];
		EXPECT_EQ(new_file.rfind(".recpack.", 0), 0u) << new_file;
		EXPECT_EQ(text_of(r.out), c.message + new_file + (c.written ? "\n" : ")\n"));
		if (c.written)
			EXPECT_EQ(parse_image(read_file("prog.bin")).payload, input);
		else
			EXPECT_EQ(read_file("prog.bin"), input);
		if (c.new_file_whole)
			EXPECT_EQ(parse_image(read_file(new_file)).payload, input);
		else
			EXPECT_EQ(read_file(new_file), bytes());
		std::filesystem::remove(path(new_file));
	}
}

// In place, an input longer than the 65,536 bytes converted would lose the
// rest: the run fails before anything is made, whatever name the input
// was read by. So would one read from standard input past its start.
TEST_F(recpack, in_place_refuses_an_input_it_has_not_read_whole)
{
	const std::string refused = "cannot write f (only part of it read: left as it was)\n";
	const std::string pass_ten = "dd of=/dev/null bs=10 count=1 2>/dev/null; exec ";
	const struct {
		const char *what;
		std::size_t size;
		std::string shell;  // before the program; its arguments follow
		const char *args;
		int status;
		std::string message;
	} cases[] = {
	    {"100,000 bytes", 100000, "exec ", "0 f f", 1, refused},
	    {"65,537 bytes, through a link", 65537, "exec ", "0 f link", 1,
		"cannot write link (only part of it read: left as it was)\n"},
	    {"100,000 bytes on standard input", 100000, "exec ", "0 - f < f", 1, refused},
	    {"standard input read from byte 10", 1000, pass_ten, "0 - f", 1, refused},
	    {"65,536 bytes: all of it", 65536, "exec ", "0 f f", 0, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		if (std::string(c.args).find("link") != std::string::npos && windows_programs) {
			std::cout << "(case skipped) " << c.what << ": a Linux symbolic link is no link to a Windows program\n";
			continue;
		}
		if (std::string(c.args).find(" - ") != std::string::npos && windows_programs) {
			std::cout << "(case skipped) " << c.what << ": wine's standard input, from a Linux file, is no file handle\n";
			continue;
		}
		const bytes input = random_bytes(c.size, 23);
		write_file("f", input);
		std::filesystem::remove(path("link"));
		std::filesystem::create_symlink("f", path("link"));
		program_run r = run_shell("{ " + c.shell + tool_command(RECPACK) + " " + c.args + "; } < f");
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(text_of(r.out), c.message);
		if (c.status != 0)
			EXPECT_EQ(read_file("f"), input);
		else
			EXPECT_EQ(parse_image(read_file("f")).payload, input);
		EXPECT_EQ(names(), (std::vector<std::string>{"f", "link"}));
	}
}

// Written in place (a file of two names), the file gets no byte after a
// write has failed: it is cut where it failed, never holed, and the
// message says so.
TEST_F(recpack, writing_in_place_stops_at_the_first_failed_write)
{
	SKIP_UNLESS_LINUX("strace injects the failure");
	SKIP_FOR_WINDOWS("strace traces no Windows program");
	if (!has_strace())
		GTEST_SKIP() << "strace is not installed";
	write_file("prog.bin", random_bytes(20000, 24));
	std::filesystem::create_hard_link(path("prog.bin"), path("other"));
	// glibc's streams write with write, musl's with writev.
	program_run r = run_tool(RECPACK, {"C000", "prog.bin", "prog.bin"},
	    {.prefix = strace_prefix({"-P", path("prog.bin"), "-e", "inject=write,writev:error=EIO:when=1"})});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(text_of(r.out), "cannot write prog.bin (cut short where the write failed)\n");
	EXPECT_EQ(read_file("prog.bin"), bytes());
	EXPECT_EQ(read_file("other"), bytes());
	EXPECT_EQ(names(), (std::vector<std::string>{"other", "prog.bin"}));
}

// Smaller cases: a link of /proc, whose size lstat gives as 64, leading to
// a longer path; descriptors that run out after the directory is opened,
// which is want, not a refusal; a full path that a new file's name takes
// past Windows' MAX_PATH.
TEST_F(recpack, in_place_through_long_links_and_paths_and_few_descriptors)
{
	const std::string long_dir(70, 'l');
	std::filesystem::create_directory(path(long_dir));
	// The limit is on descriptor numbers: those the test was given go first.
	const std::string limit_4 = "exec bash -c 'for fd in /proc/$$/fd/*; do n=${fd##*/}; "
	    "[ $n -gt 2 ] && eval \"exec $n>&-\"; done; ulimit -n 4; exec \"$0\" \"$@\"' ";
	// A full path of 255 characters, as Windows writes it (Z: for /).
	std::size_t full = (windows_programs ? 2 : 0) + dir.string().size() + 1;
	const std::string near_max(255 - full - std::string("/prog.bin").size(), 'm');
	std::filesystem::create_directory(path(near_max));
	const struct {
		const char *what;
		std::string file, shell, args;
		int status;
		std::string message;
		bool linux_only;
	} cases[] = {
	    {"/dev/fd/3 of a path past 63 bytes", long_dir + "/prog.bin",
		"exec 3< " + long_dir + "/prog.bin && exec ", "C000 /dev/fd/3 /dev/fd/3", 0, "", true},
	    {"descriptors limited to 4", "d/prog.bin", limit_4, "C000 d/prog.bin d/prog.bin", 1,
		"cannot write d/prog.bin\n", true},
	    {"a full path of 255 characters", near_max + "/prog.bin", "exec ",
		"C000 " + near_max + "/prog.bin " + near_max + "/prog.bin", 0, "", false},
	};
	std::filesystem::create_directory(path("d"));
	const bytes input = random_bytes(5000, 25);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.linux_only && (!on_linux || windows_programs || !std::filesystem::exists("/dev/fd/0"))) {
			std::cout << "(case skipped) " << c.what << ": Linux's /dev/fd and /proc, and not wine\n";
			continue;
		}
		write_file(c.file, input);
		program_run r = run_shell(c.shell + tool_command(RECPACK) + " " + c.args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(text_of(r.out), c.message);
		if (c.status == 0)
			EXPECT_EQ(parse_image(read_file(c.file)).payload, input);
		else
			EXPECT_EQ(read_file(c.file), input);
		std::filesystem::path file_dir = path(c.file);
		file_dir = file_dir.parent_path();
		std::vector<std::string> left;
		for (const auto &entry : std::filesystem::directory_iterator(file_dir))
			left.push_back(entry.path().filename());
		EXPECT_EQ(left, std::vector<std::string>{"prog.bin"});
	}
}

// Sets a signal's action to its default through the system call: the C
// library refuses sigaction for those it keeps for itself. An action of
// all zeroes is the default, whatever the system's layout of it.
static bool default_action(int signal)
{
#if defined(__linux__) && defined(SYS_rt_sigaction)
	unsigned long action[8] = {};
	return syscall(SYS_rt_sigaction, signal, action, nullptr, 8) == 0;
#else
	(void)signal;
	return false;
#endif
}

// Runs argv in dir with signals 32 and 33 at their default: glibc's
// posix_spawn gives its child them ignored, and ignored they would stay.
// Its standard output goes to out; the status is as program_run's.
static int run_with_reserved_signals_at_default(const std::filesystem::path &dir,
    const std::vector<std::string> &argv, const std::string &out)
{
	std::vector<char *> args;
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		int in_fd = open("/dev/null", O_RDONLY), out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (!default_action(32) || !default_action(33) || chdir(dir.c_str()) != 0 || in_fd < 0 ||
		    out_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0)
			_exit(126);
		execvp(args[0], args.data());
		_exit(127);
	}
	int wstatus;
	if (pid < 0 || waitpid(pid, &wstatus, 0) != pid)
		return -1;
	return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// The signals glibc and musl keep for themselves (32 and 33) cannot be
// caught: they end the run as their default does, and leave the new file.
TEST_F(recpack, reserved_signals_end_the_run_leaving_the_new_file)
{
	SKIP_UNLESS_LINUX("strace sends the signals");
	SKIP_FOR_WINDOWS("strace traces no Windows program");
	if (!has_strace())
		GTEST_SKIP() << "strace is not installed";
	if (*TOOL_LAUNCHER)
		GTEST_SKIP() << "an emulator keeps real-time signals for itself";
	const bytes input = random_bytes(20000, 26);
	for (int signal : {32, 33}) {
		SCOPED_TRACE(signal);
		write_file("prog.bin", input);
		int status = run_with_reserved_signals_at_default(dir,
		    strace_prefix({"-e", "trace=fsync", "-e", "inject=fsync:signal=" + std::to_string(signal),
			RECPACK, "C000", "prog.bin", "prog.bin"}),
		    path("out"));
		EXPECT_EQ(status, 128 + signal);
		EXPECT_EQ(read_file("out"), bytes());
		std::filesystem::remove(path("out"));
		EXPECT_EQ(read_file("prog.bin"), input);
		std::vector<std::string> left = names();
		ASSERT_EQ(left.size(), 2u);
		EXPECT_EQ(left[0].rfind(".recpack.", 0), 0u);
		EXPECT_EQ(parse_image(read_file(left[0])).payload, input);
		std::filesystem::remove(path(left[0]));
	}
}

// On Windows a file that another program holds open, sharing it for
// reading only, cannot be written now: not a file that cannot be opened.
TEST_F(recpack, a_file_held_open_on_windows_cannot_be_written)
{
	if (!windows_programs)
		GTEST_SKIP() << "Windows' own sharing of open files";
	const std::filesystem::path hold_open = std::filesystem::path(RECPACK).parent_path() / "hold_open.exe";
	if (!std::filesystem::exists(hold_open))
		GTEST_SKIP() << "no hold_open.exe beside the programs: the Windows build makes it";
	write_file("prog.rec", example_image);
	int pipe_fds[2];
	ASSERT_EQ(pipe(pipe_fds), 0);
	for (int fd : pipe_fds)
		ASSERT_EQ(fcntl(fd, F_SETFD, FD_CLOEXEC), 0);
	std::thread holder([&] {
		run_tool(hold_open.c_str(), {"prog.rec"}, {.stdin_fd = pipe_fds[0], .stdout_path = path("held")});
	});
	// Bounded, so that a holder that never holds cannot hang the suite.
	for (int ms = 0; ms < 30000 && text_of(read_file("held")) != "held\n"; ms += 10)
		sleep_ms(10);
	EXPECT_EQ(text_of(read_file("held")), "held\n");
	program_run packed = run_tool(RECPACK, {"C000", "prog.rec", "prog.rec"});
	program_run unpacked = run_tool(RECUNPACK, {"prog.rec", "prog.rec"});
	close(pipe_fds[1]);
	holder.join();
	close(pipe_fds[0]);
	EXPECT_EQ(packed.status, 1);
	EXPECT_EQ(text_of(packed.out), "cannot write prog.rec\n");
	EXPECT_EQ(unpacked.status, 1);
	EXPECT_EQ(unpacked.err, "recunpack: prog.rec: cannot write: " + reason(EBUSY) + "\n");
	EXPECT_EQ(read_file("prog.rec"), example_image);
	EXPECT_EQ(names(), (std::vector<std::string>{"held", "prog.rec"}));
}

// Runs run, a run of a program under strace that logs to the FIFO at log
// and stops itself with SIGSTOP, in a thread: once it is stopped, change,
// then the run goes on to its end.
static program_run run_changed_while_stopped(const std::filesystem::path &dir,
    const std::string &log, const char *tool, const std::function<program_run()> &run,
    const std::function<void()> &change)
{
	program_run r = {-1, {}, {}};
	if (mkfifo(log.c_str(), 0600) != 0) {
		ADD_FAILURE() << "cannot make " << log;
		return r;
	}
	std::thread runner([&] { r = run(); });
	int log_fd = open(log.c_str(), O_RDONLY | O_CLOEXEC);
	bool stopped = wait_for_text(log_fd, "--- stopped by SIGSTOP ---");
	EXPECT_TRUE(stopped) << "the run did not stop";
	if (stopped)
		change();
	continue_until_done(log_fd, dir, tool);
	close(log_fd);
	runner.join();
	std::filesystem::remove(log);
	return r;
}

// strace's words that stop a run with SIGSTOP just after the nth call of
// calls (a set of strace's), of those on path where one is given.
static std::vector<std::string> stop_after(const std::string &log, const std::string &calls, int nth,
    const std::string &on_path = "")
{
	std::vector<std::string> prefix = {"strace", "-o", log, "-E", "ASAN_OPTIONS=detect_leaks=0"};
	if (!on_path.empty())
		prefix.insert(prefix.end(), {"-P", on_path});
	prefix.insert(prefix.end(), {"-e", "trace=" + calls, "-e",
	    "inject=" + calls + ":signal=SIGSTOP:when=" + std::to_string(nth)});
	return prefix;
}

// The hidden new file beside the file, or "" where there is none.
static std::string new_file_in(const std::filesystem::path &dir)
{
	for (const auto &entry : std::filesystem::directory_iterator(dir))
		if (entry.path().filename().string().rfind(".recpack.", 0) == 0)
			return entry.path();
	return "";
}

// Written in place, the file is cut and written with every signal held,
// and synced: a signal at any call of that way ends the run once the
// image is whole. The file-size limit is known before anything is cut.
TEST_F(recpack, writing_in_place_leaves_the_whole_file_or_the_whole_image)
{
	SKIP_UNLESS_LINUX("strace sends the signals and injects the failures");
	SKIP_FOR_WINDOWS("strace traces no Windows program; Windows has no signals to hold");
	if (!has_strace())
		GTEST_SKIP() << "strace is not installed";
	const bytes input = random_bytes(65536, 30);
	auto set_up = [&] {
		std::filesystem::remove(path("g"));
		write_file("f", input);
		std::filesystem::create_hard_link(path("f"), path("g"));
	};
	for (const std::string call : {"ftruncate", "write", "fsync"}) {
		SCOPED_TRACE("SIGTERM at " + call);
		set_up();
		program_run r = run_tool(RECPACK, {"C000", "f", "f"},
		    {.prefix = strace_prefix({"-P", path("f"), "-e", "trace=" + call, "-e",
			 "inject=" + call + ":signal=SIGTERM:when=1"})});
		EXPECT_EQ(r.status, 128 + SIGTERM);
		parsed_image parsed = parse_image(read_file("f"));
		EXPECT_TRUE(parsed.valid) << parsed.fault;
		EXPECT_EQ(parsed.payload, input);
		EXPECT_EQ(names(), (std::vector<std::string>{"f", "g"}));
	}
	// The image goes out in one write, once the file is cut.
	set_up();
	const std::string log = path(".log");
	ASSERT_EQ(run_tool(RECPACK, {"C000", "f", "f"},
	    {.prefix = {"strace", "-o", log, "-E", "ASAN_OPTIONS=detect_leaks=0", "-P", path("f"), "-e",
		 "trace=write,writev,ftruncate,fsync"}}).status, 0);
	std::ifstream traced(log);
	std::vector<std::string> calls;
	for (std::string line; std::getline(traced, line);)
		if (line.rfind("+++", 0) != 0)
			calls.push_back(line.substr(0, line.find('(')));
	EXPECT_EQ(calls, (std::vector<std::string>{"ftruncate", calls.size() > 1 ? calls[1] : "", "fsync"}));
	EXPECT_TRUE(calls.size() > 1 && (calls[1] == "write" || calls[1] == "writev"));
	std::filesystem::remove(log);
	// The written file is synced before the run says it is done.
	set_up();
	program_run unsynced = run_tool(RECPACK, {"C000", "f", "f"},
	    {.prefix = strace_prefix({"-P", path("f"), "-e", "inject=fsync:error=EIO"})});
	EXPECT_EQ(unsynced.status, 1);
	EXPECT_EQ(text_of(unsynced.out), "cannot write f\n");
	// A limit below the image, the signal at its default or ignored: the
	// file untouched, and the run says it cannot write.
	const bytes small = random_bytes(20000, 31);
	for (const char *trap : {"", "trap '' XFSZ; "}) {
		SCOPED_TRACE(*trap ? "SIGXFSZ ignored" : "SIGXFSZ at its default");
		std::filesystem::remove(path("g"));
		write_file("f", small);
		std::filesystem::create_hard_link(path("f"), path("g"));
		program_run limited = run_shell(std::string(trap) + "ulimit -f 10; exec " + tool_command(RECPACK) +
		    " C000 f f");
		EXPECT_EQ(limited.status, 1);
		EXPECT_EQ(text_of(limited.out), "cannot write f\n");
		EXPECT_EQ(read_file("f"), small);
		// A limit the image fits is no refusal.
		program_run fits = run_shell(std::string(trap) + "ulimit -f 100; exec " + tool_command(RECPACK) +
		    " C000 f f");
		EXPECT_EQ(fits.status, 0);
		EXPECT_EQ(parse_image(read_file("f")).payload, small);
	}
}

// SIGTERM sent at any time in a run, RECPACK_SIGNAL_RUNS times (200 unless
// told) for each way of writing a file of another's in place: the file is
// always the whole of what it was or the whole image.
TEST_F(recpack, sigterm_at_any_time_never_leaves_a_file_part_written)
{
	SKIP_UNLESS_LINUX("root runs the programs as another user with setpriv");
	SKIP_FOR_WINDOWS("Windows has no SIGTERM");
	const char *told = std::getenv("RECPACK_SIGNAL_RUNS");
	const int runs = told != nullptr ? std::atoi(told) : 200;
	const bytes input = random_bytes(65536, 32);
	std::filesystem::permissions(dir, std::filesystem::perms(0755));
	std::filesystem::create_directory(path("open"));
	own("open");
	const struct {
		const char *what;
		bool two_names;     // f has a second name, g
		bool another_user;  // nobody converts their file, of a group they are not in
	} kinds[] = {
	    {"a second name", true, false},
	    {"a group the user is not in", false, true},
	};
	std::mt19937 draw(33);
	for (const auto &kind : kinds) {
		SCOPED_TRACE(kind.what);
		if (kind.another_user && (!as_root() || !unprivileged_can_run(RECPACK))) {
			std::cout << "(case skipped) " << kind.what << ": only root can give a file to another\n";
			continue;
		}
		const std::string f = path("open/f"), g = path("open/g");
		std::filesystem::remove(g);
		write_file("open/f", input);
		if (kind.two_names)
			std::filesystem::create_hard_link(f, g);
		if (kind.another_user) {
			ASSERT_EQ(chown(f.c_str(), nobody, 0), 0);
			std::filesystem::permissions(f, std::filesystem::perms(0664));
		}
		std::vector<std::string> words;
		if (kind.another_user)
			words = {"setpriv", "--reuid=" + std::to_string(nobody), "--regid=" + std::to_string(nobody),
			    "--clear-groups"};
		if (*TOOL_LAUNCHER)
			words.push_back(TOOL_LAUNCHER);
		words.insert(words.end(), {RECPACK, "C000", f, f});
		std::vector<char *> argv;
		for (std::string &w : words)
			argv.push_back(w.data());
		argv.push_back(nullptr);
		int empty = 0, part_written = 0, whole_image = 0, signalled = 0;
		for (int run = 0; run < runs; run++) {
			posix_spawn_file_actions_t actions;
			posix_spawn_file_actions_init(&actions);
			posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
			posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
			pid_t pid;
			int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
			posix_spawn_file_actions_destroy(&actions);
			ASSERT_EQ(spawned, 0);
			const timespec wait = {0, static_cast<long>(draw() % 3000) * 1000};
			nanosleep(&wait, nullptr);
			kill(pid, SIGTERM);
			int status;
			waitpid(pid, &status, 0);
			signalled += WIFSIGNALED(status);
			bytes now = read_file("open/f");
			if (now == input)
				continue;
			parsed_image parsed = parse_image(now);
			if (parsed.valid && parsed.payload == input) {
				whole_image++;
				write_file("open/f", input);
				continue;
			}
			(now.empty() ? empty : part_written)++;
			write_file("open/f", input);
		}
		std::cout << kind.what << ": " << runs << " runs, " << signalled << " ended by the signal, "
			  << whole_image << " left the image, " << empty << " empty, " << part_written
			  << " part written\n";
		EXPECT_EQ(empty, 0);
		EXPECT_EQ(part_written, 0);
		EXPECT_EQ(new_file_in(path("open")), "");
	}
}

// What the new file may be given comes from the file read alone: not the
// ACL its directory gives new files, which would let others read it, nor
// file capabilities; and it is no one else's until its bytes and its
// attributes are final, so that no one can write another program into it.
TEST_F(recpack, a_new_file_never_gives_more_than_the_file_read)
{
	SKIP_UNLESS_LINUX("the attributes and strace are Linux's");
	SKIP_FOR_WINDOWS("a Windows program's new file takes its ACL from the directory");
	const attribute_bytes shared = posix_acl({{acl_user_obj, 7}, {acl_user, 6, nobody},
	    {acl_group_obj, 5}, {acl_mask, 7}, {acl_other, 5}});
	std::filesystem::permissions(dir, std::filesystem::perms(0755));
	std::filesystem::create_directory(path("shared"));
	if (!set_attribute(path("shared"), "system.posix_acl_default", shared))
		GTEST_SKIP() << "the scratch directory's file system holds no ACL";
	const bytes input = random_bytes(3000, 34);
	const attribute_bytes big(2000, 'x');
	write_file("payload", input);
	ASSERT_EQ(run_tool(RECPACK, {"C000", "payload", "image"}).status, 0);
	const bytes image = read_file("image");
	const struct {
		const char *what;
		bool packed;  // recpack's run, or recunpack's
		bool big_attribute;
	} cases[] = {
	    {"recpack", true, false},
	    {"recunpack", false, false},
	    {"recpack, a 2,000-byte attribute", true, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const std::string f = path("shared/f");
		std::filesystem::remove(f);
		write_file("shared/f", c.packed ? input : image);
		ASSERT_EQ(set_attribute(f, "system.posix_acl_access",
		    posix_acl({{acl_user_obj, 6}, {acl_group_obj, 4}, {acl_other, 0}})), true);
		std::filesystem::permissions(f, std::filesystem::perms(0640));
		ASSERT_EQ(attribute_of(f, "system.posix_acl_access"), std::nullopt) << "a minimal ACL is the mode";
		if (c.big_attribute) {
			ASSERT_TRUE(set_attribute(f, "user.big", big));
		}
		program_run r = c.packed ? run_tool(RECPACK, {"C000", f, f}) : run_tool(RECUNPACK, {f, f});
		EXPECT_EQ(r.status, 0) << text_of(r.out) << r.err;
		EXPECT_EQ(c.packed ? parse_image(read_file("shared/f")).payload : read_file("shared/f"),
		    input);
		struct stat st;
		ASSERT_EQ(stat(f.c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, 0640u);
		EXPECT_EQ(attribute_of(f, "system.posix_acl_access"), std::nullopt);
		if (c.big_attribute) {
			EXPECT_EQ(attribute_of(f, "user.big"), big);
		}
		if (as_root()) {
			EXPECT_NE(run({"setpriv", "--reuid=" + std::to_string(nobody), "--regid=" + std::to_string(nobody),
			    "--clear-groups", "cat", f}).status, 0) << "another user reads the new file";
		}
	}

	// Root converts another's program in place: stopped after each call
	// from the new file's bytes to its last attribute, the new file cannot
	// be opened by that user.
	if (!as_root()) {
		std::cout << "(case skipped) another's file: only root can give one\n";
		return;
	}
	if (!has_strace())
		GTEST_SKIP() << "strace is not installed";
	for (const auto &stop : std::vector<std::pair<std::string, int>>{{"write,writev", 1}, {"fsetxattr", 1}}) {
		// Named apart: clang 14's lambdas cannot take a structured binding.
		const std::string calls = stop.first;
		const int nth = stop.second;
		SCOPED_TRACE("stopped after " + calls);
		write_file("tool", input);
		ASSERT_EQ(chown(path("tool").c_str(), nobody, nobody), 0);
		std::filesystem::permissions(path("tool"), std::filesystem::perms(0755));
		ASSERT_TRUE(set_attribute(path("tool"), "user.note", text_bytes("a note")));
		ASSERT_TRUE(set_attribute(path("tool"), "security.capability", dac_read_search_capability));
		const std::string log = path("strace.log");
		int opened = -1;
		program_run r = run_changed_while_stopped(dir, log, RECPACK,
		    [&] { return run_tool(RECPACK, {"C000", "tool", "tool"}, {.prefix = stop_after(log, calls, nth)}); },
		    [&] {
			    const std::string made = new_file_in(dir);
			    EXPECT_NE(made, "");
			    opened = run({"setpriv", "--reuid=" + std::to_string(nobody), "--regid=" + std::to_string(nobody),
				"--clear-groups", "sh", "-c", "exec 3>>\"$0\"", made}).status;
		    });
		EXPECT_NE(opened, 0) << "the new file's user opened it for writing";
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(parse_image(read_file("tool")).payload, input);
		struct stat st;
		ASSERT_EQ(stat(path("tool").c_str(), &st), 0);
		EXPECT_EQ(st.st_uid, nobody);
		EXPECT_EQ(st.st_mode & 07777, 0755u);
		EXPECT_EQ(attribute_of(path("tool"), "user.note"), text_bytes("a note"));
		EXPECT_EQ(attribute_of(path("tool"), "security.capability"), std::nullopt);
	}
}

// What changes while the run goes on: an ACL taken away while the
// attributes are read gives the state after, never a mix with the mode
// before; bytes added before the rename or the cut leave the file as it
// is now, said so; a new file moved away by then is not named as left.
TEST_F(recpack, changes_during_the_run_are_never_lost_or_mixed)
{
	SKIP_UNLESS_LINUX("strace stops the run");
	SKIP_FOR_WINDOWS("strace traces no Windows program");
	if (!has_strace())
		GTEST_SKIP() << "strace is not installed";
	const bytes input = random_bytes(5000, 35);
	const bytes added = text_bytes("24 bytes added meanwhile");
	const std::string log = path("strace.log");
	const std::string changed = "cannot write prog.bin (it changed while it was read: left as it was)\n";
	enum change { acl_taken_away, bytes_added, new_file_moved };
	const struct {
		const char *what;
		std::string calls;
		int nth;
		bool on_input;   // only the calls on prog.bin are counted
		bool two_names;  // written in place
		change made;
		int status;
		std::string message;
	} cases[] = {
	    {"the ACL taken away as the attributes are read", "flistxattr", 2, false, false, acl_taken_away, 0, ""},
	    {"bytes added before the rename", "fsync", 1, false, false, bytes_added, 1, changed},
	    {"bytes added before the cut", "close", 2, true, true, bytes_added, 1, changed},
	    {"the new file moved away before the rename", "fsync", 1, false, false, new_file_moved, 1,
		"cannot write prog.bin\n"},
	};
	const attribute_bytes acl = posix_acl({{acl_user_obj, 6}, {acl_user, 6, nobody}, {acl_group_obj, 0},
	    {acl_mask, 6}, {acl_other, 0}});
	const attribute_bytes minimal = posix_acl({{acl_user_obj, 6}, {acl_group_obj, 0}, {acl_other, 0}});
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::filesystem::remove(path("other"));
		std::filesystem::remove(path("moved"));
		write_file("prog.bin", input);
		std::filesystem::permissions(path("prog.bin"), std::filesystem::perms(0600));
		if (c.two_names)
			std::filesystem::create_hard_link(path("prog.bin"), path("other"));
		if (c.made == acl_taken_away && !set_attribute(path("prog.bin"), "system.posix_acl_access", acl)) {
			std::cout << "(case skipped) " << c.what << ": the file system holds no ACL\n";
			continue;
		}
		program_run r = run_changed_while_stopped(dir, log, RECPACK,
		    [&] {
			    return run_tool(RECPACK, {"C000", "prog.bin", "prog.bin"},
				{.prefix = stop_after(log, c.calls, c.nth, c.on_input ? path("prog.bin") : "")});
		    },
		    [&] {
			    if (c.made == acl_taken_away) {
				    EXPECT_TRUE(set_attribute(path("prog.bin"), "system.posix_acl_access", minimal));
			    } else if (c.made == bytes_added) {
				    std::ofstream(path("prog.bin"), std::ios::binary | std::ios::app)
					.write(reinterpret_cast<const char *>(added.data()),
					    static_cast<std::streamsize>(added.size()));
			    } else {
				    std::filesystem::rename(new_file_in(dir), path("moved"));
			    }
		    });
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(text_of(r.out), c.message);
		struct stat st;
		ASSERT_EQ(stat(path("prog.bin").c_str(), &st), 0);
		switch (c.made) {
		case acl_taken_away:
			EXPECT_EQ(parse_image(read_file("prog.bin")).payload, input);
			EXPECT_EQ(st.st_mode & 07777, 0600u);
			EXPECT_EQ(attribute_of(path("prog.bin"), "system.posix_acl_access"), std::nullopt);
			break;
		case bytes_added:
			EXPECT_EQ(read_file("prog.bin"), concat({input, added}));
			break;
		case new_file_moved:
			EXPECT_EQ(read_file("prog.bin"), input);
			EXPECT_TRUE(exists("moved"));
			break;
		}
		EXPECT_EQ(new_file_in(dir), "");
	}
}

// The rows of src/replacement_table.h, one by one: for each situation,
// the way taken (told by whether a new file was made and whether the
// file's inode stayed), the status and the message.
TEST_F(recpack, in_place_follows_the_replacement_table)
{
	SKIP_UNLESS_LINUX("strace injects the situations");
	SKIP_FOR_WINDOWS("strace traces no Windows program");
	if (!has_strace())
		GTEST_SKIP() << "strace is not installed";
	enum way { new_file_and_rename, copy_into_file, write_in_place, refuse, cut };
	struct counted {
		const char *syscall, *marker, *error;
	};
	const struct row {
		const char *situation;
		std::size_t size = 5000;
		bool two_names = false;      // a second name, other
		bool another_owner = false;  // nobody's file, converted by root
		bool with_acl = false;       // an ACL that names nobody
		std::vector<std::string> injected = {};
		std::optional<counted> counted_call = {};
		std::string before = "";     // shell words before the program, under strace
		way taken = new_file_and_rename;
		int status = 0;
		std::string message = "";
	} rows[] = {
	    {.situation = "an ordinary file of one name, in a directory that may be written"},
	    {.situation = "the input not read whole", .size = 70000, .taken = refuse, .status = 1,
		.message = "cannot write prog.bin (only part of it read: left as it was)\n"},
	    {.situation = "no room for the new file",
		.counted_call = counted{"openat", ".recpack.", "ENOSPC"}, .taken = refuse, .status = 1,
		.message = "cannot write prog.bin\n"},
	    {.situation = "the rename refused with EXDEV",
		.injected = {"-e", "inject=rename,renameat,renameat2:error=EXDEV"}, .taken = copy_into_file},
	    {.situation = "the new file not given the file's owner", .another_owner = true,
		.injected = {"-e", "inject=fchown:error=EPERM"}, .taken = copy_into_file},
	    {.situation = "the new file not given its ACL", .with_acl = true,
		.injected = {"-e", "inject=fsetxattr:error=EOPNOTSUPP"}, .taken = copy_into_file},
	    {.situation = "a file of more than one name", .two_names = true, .taken = write_in_place},
	    {.situation = "a directory where no new file may be made (EACCES)",
		.counted_call = counted{"openat", ".recpack.", "EACCES"}, .taken = write_in_place},
	    {.situation = "written in place, a size limit below the image", .two_names = true,
		.before = "ulimit -f 8;", .taken = refuse, .status = 1, .message = "cannot write prog.bin\n"},
	    {.situation = "written in place, the cut refused", .two_names = true,
		.injected = {"-e", "inject=ftruncate:error=EIO"}, .taken = refuse, .status = 1,
		.message = "cannot write prog.bin\n"},
	    {.situation = "written in place, a write failed after the cut", .two_names = true,
		.injected = {"-P", "prog.bin", "-e", "inject=write,writev:error=ENOSPC"}, .taken = cut,
		.status = 1, .message = "cannot write prog.bin (cut short where the write failed)\n"},
	};
	const std::string log = path(".log");
	for (const row &c : rows) {
		SCOPED_TRACE(c.situation);
		if (c.another_owner && !as_root()) {
			std::cout << "(case skipped) " << c.situation << ": only root can give a file to another\n";
			continue;
		}
		const bytes input = random_bytes(c.size, 36);
		auto set_up = [&] {
			std::filesystem::remove(path("other"));
			std::filesystem::remove(path("prog.bin"));
			write_file("prog.bin", input);
			if (c.another_owner) {
				ASSERT_EQ(chown(path("prog.bin").c_str(), nobody, nobody), 0);
			}
			if (c.with_acl) {
				ASSERT_TRUE(set_attribute(path("prog.bin"), "system.posix_acl_access",
				    posix_acl({{acl_user_obj, 6}, {acl_user, 4, nobody}, {acl_group_obj, 0},
					{acl_mask, 4}, {acl_other, 0}})));
			}
			if (c.two_names)
				std::filesystem::create_hard_link(path("prog.bin"), path("other"));
		};
		set_up();
		std::vector<std::string> options = c.injected;
		if (c.counted_call) {
			int n = call_number(RECPACK, {"C000", "prog.bin", "prog.bin"}, c.counted_call->syscall,
			    c.counted_call->marker);
			ASSERT_GT(n, 0) << "no such call";
			set_up();
			options.insert(options.end(), {"-e", std::string("inject=") + c.counted_call->syscall +
			    ":error=" + c.counted_call->error + ":when=" + std::to_string(n)});
		}
		struct stat before, after;
		ASSERT_EQ(stat(path("prog.bin").c_str(), &before), 0);
		std::string command = "exec strace -o ";
		command += shell_quoted(log);
		command += " -E ASAN_OPTIONS=detect_leaks=0";
		for (const std::string &o : options) {
			command += ' ';
			command += shell_quoted(o);
		}
		// The limit is the program's, not strace's, whose log it would cut.
		if (!c.before.empty()) {
			command += " sh -c ";
			command += shell_quoted(c.before + " exec \"$0\" \"$@\"");
		}
		command += ' ';
		command += tool_command(RECPACK);
		program_run r = run_shell(command.append(" C000 prog.bin prog.bin"));
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(text_of(r.out), c.message);
		std::ifstream traced(log);
		std::string line;
		bool made = false;
		while (std::getline(traced, line))
			made = made || (line.find(".recpack.") != std::string::npos &&
			    line.find("O_CREAT") != std::string::npos && line.find("= -1") == std::string::npos);
		ASSERT_EQ(stat(path("prog.bin").c_str(), &after), 0);
		switch (c.taken) {
		case new_file_and_rename:
			EXPECT_NE(after.st_ino, before.st_ino);
			EXPECT_EQ(parse_image(read_file("prog.bin")).payload, input);
			break;
		case copy_into_file:
		case write_in_place:
			EXPECT_EQ(made, c.taken == copy_into_file);
			EXPECT_EQ(after.st_ino, before.st_ino);
			EXPECT_EQ(parse_image(read_file("prog.bin")).payload, input);
			break;
		case refuse:
			EXPECT_EQ(read_file("prog.bin"), input);
			break;
		case cut:
			EXPECT_EQ(made, false);
			EXPECT_EQ(read_file("prog.bin"), bytes());
			break;
		}
		EXPECT_EQ(after.st_uid, before.st_uid);
		EXPECT_EQ(new_file_in(dir), "");
		std::filesystem::remove(log);
	}
}

// The attributes' reads and writes, failed error by error: which are
// passed over (the attribute left out, or the file copied into where it is
// the ACL that is refused) and which fail the run, the file untouched; a
// list or a value that grows between its sizing and its read is read again.
TEST_F(recpack, attributes_fail_or_are_passed_over_error_by_error)
{
	SKIP_UNLESS_LINUX("the attributes and strace are Linux's");
	SKIP_FOR_WINDOWS("a Windows program's new file takes its ACL from the directory");
	if (!has_strace())
		GTEST_SKIP() << "strace is not installed";
	const attribute_bytes acl = posix_acl({{acl_user_obj, 6}, {acl_user, 4, nobody},
	    {acl_group_obj, 0}, {acl_mask, 4}, {acl_other, 0}});
	const attribute_bytes comment = text_bytes("a comment");
	const bytes input = random_bytes(2000, 37);
	auto make_input = [&] {
		std::filesystem::remove(path("key.bin"));
		write_file("key.bin", input);
		std::filesystem::permissions(path("key.bin"), std::filesystem::perms(0600));
		return set_attribute(path("key.bin"), "system.posix_acl_access", acl) &&
		    set_attribute(path("key.bin"), "user.comment", comment) &&
		    set_attribute(path("key.bin"), "user.empty", {});
	};
	if (!make_input())
		GTEST_SKIP() << "the scratch directory's file system holds no ACL or no extended attributes";
	const std::vector<std::string> args = {"C000", "key.bin", "key.bin"};
	const int acl_given = call_number(RECPACK, args, "fsetxattr", "system.posix_acl_access");
	ASSERT_TRUE(make_input());
	const int comment_read = call_number(RECPACK, args, "fgetxattr", "user.comment", 2);
	ASSERT_TRUE(make_input());
	const int acl_read = call_number(RECPACK, args, "fgetxattr", "system.posix_acl_access", 2);
	ASSERT_GT(acl_given, 1);
	ASSERT_GT(comment_read, 0);
	ASSERT_GT(acl_read, 0);
	auto at = [](const char *call, const std::string &error, int when) {
		return "inject=" + std::string(call) + ":error=" + error + ":when=" + std::to_string(when);
	};
	enum outcome { all_carried, comment_left_out, others_left_out, none_carried, copied_into, untouched };
	struct row {
		std::string what, injected;
		outcome result;
	};
	std::vector<row> rows = {
	    {"the list cannot be read (EIO)", at("flistxattr", "EIO", 1), untouched},
	    {"the list's read, EIO", at("flistxattr", "EIO", 2), untouched},
	    {"no attributes on the file system (EOPNOTSUPP)", at("flistxattr", "EOPNOTSUPP", 1), none_carried},
	    {"the list grew since it was sized (ERANGE)", at("flistxattr", "ERANGE", 2), all_carried},
	    {"the list grows at every read", "inject=flistxattr:error=ERANGE:when=2+2", untouched},
	    {"a value grew since it was sized (ERANGE)", at("fgetxattr", "ERANGE", comment_read), all_carried},
	    {"a value that cannot be read (EIO)", at("fgetxattr", "EIO", comment_read), untouched},
	    {"a value gone since it was listed (ENODATA)", at("fgetxattr", "ENODATA", comment_read),
		comment_left_out},
	    {"a value this user may not read (EACCES)", at("fgetxattr", "EACCES", comment_read),
		comment_left_out},
	    {"a value this user may not read (EPERM)", at("fgetxattr", "EPERM", comment_read), comment_left_out},
	    {"a value not supported (EOPNOTSUPP)", at("fgetxattr", "EOPNOTSUPP", comment_read), comment_left_out},
	    {"the ACL that may not be read (EACCES)", at("fgetxattr", "EACCES", acl_read), untouched},
	    // Listed, the ACL is gone: the file changed, and is read again.
	    {"the ACL gone since it was listed (ENODATA)", at("fgetxattr", "ENODATA", acl_read), all_carried},
	    {"the ACL gone at every read", "inject=fgetxattr:error=ENODATA:when=" + std::to_string(acl_read) +
		"+2", untouched},
	    {"an attribute not given, EIO", "inject=fsetxattr:error=EIO:when=1", untouched},
	    {"the ACL not given, EIO", at("fsetxattr", "EIO", acl_given), untouched},
	};
	for (const char *refusal : {"EPERM", "EACCES", "EOPNOTSUPP", "EINVAL", "E2BIG", "ERANGE"}) {
		rows.push_back({std::string("the other attributes refused, ") + refusal,
		    "inject=fsetxattr:error=" + std::string(refusal) + ":when=1.." + std::to_string(acl_given - 1),
		    others_left_out});
		rows.push_back({std::string("the ACL refused, ") + refusal, at("fsetxattr", refusal, acl_given),
		    copied_into});
	}
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		ASSERT_TRUE(make_input());
		struct stat before, after;
		ASSERT_EQ(stat(path("key.bin").c_str(), &before), 0);
		program_run r = run_tool(RECPACK, args, {.prefix = strace_prefix({"-e", c.injected})});
		EXPECT_EQ(r.status, c.result == untouched ? 1 : 0);
		EXPECT_EQ(text_of(r.out), c.result == untouched ? "cannot write key.bin\n" : "");
		EXPECT_EQ(names(), std::vector<std::string>{"key.bin"});
		ASSERT_EQ(stat(path("key.bin").c_str(), &after), 0);
		EXPECT_EQ(after.st_ino == before.st_ino, c.result == untouched || c.result == copied_into);
		if (c.result == untouched)
			EXPECT_EQ(read_file("key.bin"), input);
		else
			EXPECT_EQ(parse_image(read_file("key.bin")).payload, input);
		bool kept = c.result == all_carried || c.result == untouched || c.result == copied_into;
		bool acl_kept = c.result != none_carried;
		EXPECT_EQ(attribute_of(path("key.bin"), "system.posix_acl_access"),
		    acl_kept ? std::optional(acl) : std::nullopt);
		EXPECT_EQ(attribute_of(path("key.bin"), "user.comment"),
		    kept ? std::optional(comment) : std::nullopt);
		EXPECT_EQ(attribute_of(path("key.bin"), "user.empty"),
		    kept || c.result == comment_left_out ? std::optional(attribute_bytes()) : std::nullopt);
		EXPECT_EQ(after.st_mode & 07777, 0640u);
	}
	// A file of exactly one attribute, an empty one.
	std::filesystem::remove(path("key.bin"));
	write_file("key.bin", input);
	ASSERT_TRUE(set_attribute(path("key.bin"), "user.only", {}));
	EXPECT_EQ(run_tool(RECPACK, args).status, 0);
	EXPECT_EQ(attribute_of(path("key.bin"), "user.only"), attribute_bytes());
}

// A link whose text is longer than the first buffer it is read into
// (256 bytes) is followed, and the file it leads to replaced.
TEST_F(recpack, in_place_through_a_link_of_a_long_text)
{
	SKIP_FOR_WINDOWS("a link of Windows' own is replaced itself");
	const bytes input = random_bytes(1000, 38);
	write_file("prog.bin", input);
	for (std::size_t length : {254u, 255u, 256u, 257u, 600u}) {
		SCOPED_TRACE(length);
		const std::string text = "." + std::string(length - 9, '/') + "prog.bin";
		ASSERT_EQ(text.size(), length);
		std::filesystem::remove(path("link"));
		std::filesystem::create_symlink(text, path("link"));
		program_run r = run_tool(RECPACK, {"0", "link", "link"});
		EXPECT_EQ(r.status, 0) << text_of(r.out);
		EXPECT_TRUE(std::filesystem::is_symlink(path("link")));
		EXPECT_EQ(parse_image(read_file("prog.bin")).payload, input);
		write_file("prog.bin", input);
	}
}
