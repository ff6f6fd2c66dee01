// recunpack from the command line: round trips, damaged images, messages.
#include "attributes_support.h"
#include "damaged_images.h"
#include "test_support.h"

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

// Runs the recunpack program as a child process and holds it to its exit status, the exact text on
// its two output streams and the files left in a scratch directory. Images come from recpack,
// where a round trip is wanted, or are spelled out in bytes, as this one is: start C000 with
// checksum 40, then a record of 03 01 02 03 whose sum 9 gives F7, then the end record. Later tests
// make single system calls fail with strace, or limit descriptors, space and permissions, and then
// check which of the old and new contents survived. Cases that share a directory put their files
// back before each run, since a successful in-place run replaces its own input.
static const bytes example_image = {0x3A, 0xC0, 0x00, 0x40, 0x3A, 0x03, 0x01,
    0x02, 0x03, 0xF7, 0x3A, 0x00, 0x00};

class recunpack : public scratch_dir {
protected:
	program_run recunpack_run(const std::vector<std::string> &args,
	    const run_options &options = {}) const
	{
		return run_tool(RECUNPACK, args, options);
	}

	// A failed run must leave standard output empty and say exactly one thing on standard error,
	// so half-written output or a second message fails the test as surely as a wrong status.
	void expect_failure(const program_run &r, const std::string &message) const
	{
		EXPECT_EQ(r.status, 1);
		EXPECT_TRUE(r.out.empty());
		EXPECT_EQ(r.err, message);
	}
};

// The count is of data records alone: the header and the end record are not in it, so an image of
// no data has a length of 0 and 0 records.
static std::string summary(const std::string &start, std::size_t length, std::size_t records)
{
	return "start-address " + start + "\nlength " + std::to_string(length) +
	    "\ndata-records " + std::to_string(records) + "\n";
}

// The sizes sit on both sides of a full 255-byte record and of the 65536-byte capacity. The start
// arguments show that only the low 16 bits are kept: 12345 comes back as 2345 and -1 as FFFF.
TEST_F(recunpack, round_trips_what_recpack_wrote)
{
	const struct {
		std::size_t size;
		const char *start_arg;
		const char *start_shown;
	} cases[] = {
	    {0, "0", "0000"}, {1, "c000", "C000"}, {254, "ffff", "FFFF"},
	    {255, "12345", "2345"}, {256, "-1", "FFFF"}, {510, "8000", "8000"},
	    {511, "0", "0000"}, {65280, "100", "0100"}, {65535, "ff00", "FF00"},
	    {65536, "0", "0000"}, {65537, "abcd", "ABCD"}, {200000, "0", "0000"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.size);
		bytes input = random_bytes(c.size, static_cast<unsigned>(c.size));
		write_file("in", input);
		ASSERT_EQ(run_tool(RECPACK, {c.start_arg, "in", "image"}).status, 0);

		// recpack is expected to succeed on longer input too and to keep its first 65536 bytes, so
		// the inputs of 65537 and 200000 bytes both come back cut to that length.
		std::size_t kept = std::min<std::size_t>(c.size, 65536);
		program_run extract = recunpack_run({"image", "out"});
		EXPECT_EQ(extract.status, 0);
		EXPECT_EQ(extract.err, "");
		EXPECT_TRUE(extract.out.empty());
		EXPECT_EQ(read_file("out"), bytes(input.begin(), input.begin() + kept));

		program_run info = recunpack_run({"image"});
		EXPECT_EQ(info.status, 0);
		// The division rounds up to whole 255-byte records: 0 bytes give 0, 255 give 509 / 255 =
		// 1, 256 give 510 / 255 = 2, and 65536 give 65790 / 255 = 258.
		EXPECT_EQ(text_of(info.out), summary(c.start_shown, kept, (kept + 254) / 255));
	}
}

TEST_F(recunpack, round_trips_through_a_pipeline)
{
	write_file("in", random_bytes(1000, 7));
	// A pipeline's status is that of its last command, so the status checked is recunpack's. A
	// failure of recpack would show in the comparison of the bytes instead.
	program_run r = run_shell(tool_command(RECPACK) + " 8000 in - | " + tool_command(RECUNPACK) + " - - > out");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file("out"), read_file("in"));
}

TEST_F(recunpack, accepts_short_records_anywhere)
{
	// Start 0010, then records of one and two bytes: 01 + AA = AB gives the checksum 55, and 02 +
	// 01 + 02 = 05 gives FB. A short record does not end the data, so the lengths add up to 3 over
	// 2 records.
	write_file("image", {0x3A, 0x00, 0x10, 0xF0, 0x3A, 0x01, 0xAA, 0x55, 0x3A, 0x02,
	    0x01, 0x02, 0xFB, 0x3A, 0x00, 0x00});
	EXPECT_EQ(text_of(recunpack_run({"image"}).out), summary("0010", 3, 2));
	EXPECT_EQ(recunpack_run({"image", "-"}).out, (bytes{0xAA, 0x01, 0x02}));
}

TEST_F(recunpack, rejects_damaged_images_without_writing)
{
	// Each image is tried three ways: with an output file, for the summary alone, and with itself
	// as output. All three must give the same message, so the whole image has to be checked before
	// anything is written or printed.
	for (const damaged_image &c : damaged_images()) {
		SCOPED_TRACE(c.what);
		const std::string message = "recunpack: in.rec: " + recunpack_message(c) + "\n";
		write_file("in.rec", c.image);
		expect_failure(recunpack_run({"in.rec", "out"}), message);
		EXPECT_FALSE(exists("out"));
		expect_failure(recunpack_run({"in.rec"}), message);

		// The same path as output is left as it was.
		expect_failure(recunpack_run({"in.rec", "in.rec"}), message);
		EXPECT_EQ(read_file("in.rec"), c.image);
	}

	// The capacity itself is fine.
	write_file("full.rec", concat({full_image(), {0x3A, 0x00, 0x00}}));
	// 257 full records hold 65535 bytes, so the last byte of a full 65536 needs record 258.
	EXPECT_EQ(text_of(recunpack_run({"full.rec"}).out), summary("0000", 65536, 258));
}

TEST_F(recunpack, stops_reading_an_endless_input)
{
	// Neither this input nor the one from yes ever ends, so a run that gathered all its input
	// before looking at it would never return. The first byte of each is not 3A, which is why the
	// fault is at offset 0.
	expect_failure(recunpack_run({"-", "out"}, {.stdin_path = "/dev/zero"}),
	    "recunpack: -: not a record image at offset 0\n");
	program_run r = run_shell("yes | " + tool_command(RECUNPACK) + " - out");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "recunpack: -: not a record image at offset 0\n");
	EXPECT_FALSE(exists("out"));
}

// A damaged record is told as soon as it has come, while the input is still
// open: a loader on the far end of a pipe learns at once.
TEST_F(recunpack, tells_a_fault_before_the_input_ends)
{
	// The example's first ten bytes with the last one changed: the record at offset 4 sums to 9
	// and so needs F7, but carries F8. There is no end record, so a run that waited for more would
	// block here.
	const bytes damaged = {0x3A, 0xC0, 0x00, 0x40, 0x3A, 0x03, 0x01, 0x02, 0x03, 0xF8};
	int pipe_fds[2];
	ASSERT_EQ(pipe(pipe_fds), 0);
	// Without close-on-exec the child would inherit the write end as well, and its standard input
	// could then never reach its end, even after the writer here has closed its own copy.
	for (int fd : pipe_fds)
		ASSERT_EQ(fcntl(fd, F_SETFD, FD_CLOEXEC), 0);
	// Ten bytes fit in a pipe's buffer, so this write returns although no reader has been started
	// yet.
	ASSERT_EQ(write(pipe_fds[1], damaged.data(), damaged.size()),
	    static_cast<ssize_t>(damaged.size()));
	// The writer stays open until the run has ended, or for 20 s at most,
	// so that a run that waits for the end cannot hang the suite.
	std::mutex m;
	std::condition_variable ended;
	bool run_ended = false, waited_out = false;
	std::thread writer([&] {
		std::unique_lock<std::mutex> lock(m);
		// wait_for returns the value of the predicate, so false means the 20 s passed with the run
		// still going. The predicate also covers a run that ends before this thread starts to
		// wait: the notification would be missed, but the flag is already set.
		waited_out = !ended.wait_for(lock, std::chrono::seconds(20), [&] { return run_ended; });
		close(pipe_fds[1]);
	});
	program_run r = run_tool(RECUNPACK, {"-", "out"}, {.stdin_fd = pipe_fds[0]});
	{
		std::lock_guard<std::mutex> lock(m);
		run_ended = true;
	}
	ended.notify_one();
	// waited_out is written by the thread, so it may be read only after this join.
	writer.join();
	close(pipe_fds[0]);
	EXPECT_FALSE(waited_out) << "the fault waited for the end of the input";
	expect_failure(r, "recunpack: -: bad checksum at offset 4 (expected F7, found F8)\n");
	EXPECT_FALSE(exists("out"));
}

// The payload opens with the bytes a text-mode stream would change or stop at on Windows (0A, 0D
// 0A, 1A), then holds all 256 values. Input and output are each tried as a named file and as a
// standard stream, because the two can be opened in different modes.
TEST_F(recunpack, passes_every_byte_through_files_and_standard_streams)
{
	bytes payload = {0x01, 0x0A, 0x1A, 0x0D, 0x0A, 0x02, 0x00, 0x3A, 0x0D};
	for (int i = 0; i < 256; i++)
		payload.push_back(static_cast<unsigned char>(i));
	write_file("payload", payload);
	ASSERT_EQ(run_tool(RECPACK, {"0", "payload", "image"}).status, 0);
	const struct {
		const char *in_arg, *out_arg;
	} cases[] = {{"image", "out"}, {"-", "-"}, {"image", "-"}, {"-", "out"}};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.in_arg) + " to " + c.out_arg);
		// Without this, the file left by an earlier case could pass for the output of a run that
		// wrote nothing.
		std::filesystem::remove(path("out"));
		// Standard input is the image in all four cases, but only those with - as input are meant
		// to read it.
		program_run r = recunpack_run({c.in_arg, c.out_arg}, {.stdin_path = path("image")});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(std::string(c.out_arg) == "-" ? r.out : read_file("out"), payload);
	}
}

// Input and output the same file, under whatever names.
TEST_F(recunpack, same_file_for_input_and_output_gives_the_memory_image)
{
	const bytes payload = {0x01, 0x02, 0x03};
	// A file of two names is written in place: what it held past the
	// memory image must go.
	const struct {
		const char *out_arg;
		bool symbolic_link, hard_link;
	} cases[] = {{"image", false, false}, {"./image", false, false}, {"link", true, false},
	    {"hard", false, true}};
	for (const auto &[out_arg, symbolic_link, hard_link] : cases) {
		SCOPED_TRACE(out_arg);
		if (symbolic_link && windows_programs) {
			std::cout << "(case skipped) link: a Linux symbolic link is no link to a Windows program\n";
			continue;
		}
		write_file("image", example_image);
		// Mode 0604 lets others read but not the group, which a newly made file would hardly get
		// from a usual umask. Finding it again after the run shows that it was carried over.
		std::filesystem::permissions(path("image"), std::filesystem::perms(0604));
		std::filesystem::remove(path("link"));
		std::filesystem::create_symlink("image", path("link"));
		std::filesystem::remove(path("hard"));
		if (hard_link)
			std::filesystem::create_hard_link(path("image"), path("hard"));
		own("image");
		struct stat before;
		// Taken after the mode and owner are set and before the run, so the ids compared below are
		// those the program found.
		ASSERT_EQ(stat(path("image").c_str(), &before), 0);

		program_run r = recunpack_run({"image", out_arg});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(read_file("image"), payload);
		// Given the link as output, the run must change the file it points to and not put a
		// regular file in the link's place.
		EXPECT_TRUE(std::filesystem::is_symlink(path("link")));
		const std::vector<std::string> expected_names = hard_link
		    ? std::vector<std::string>{"hard", "image", "link"} : std::vector<std::string>{"image", "link"};
		// The full list of names also catches a temporary file left beside the image.
		EXPECT_EQ(names(), expected_names);
		if (!windows_programs) {
			struct stat after;
			ASSERT_EQ(stat(path("image").c_str(), &after), 0);
			// The mask keeps the permission, set-id and sticky bits and drops the file type, which
			// st_mode holds as well.
			EXPECT_EQ(after.st_mode & 07777u, 0604u);
			EXPECT_EQ(after.st_uid, before.st_uid);
			EXPECT_EQ(after.st_gid, before.st_gid);
		}
	}
}

// An image of no data leaves an empty file in its place, however the
// file is replaced: renamed over, written in place, or copied over.
TEST_F(recunpack, empty_memory_image_over_the_input_leaves_it_empty)
{
	// A header with start 0000 and checksum 00, followed at once by the end record. Writing no
	// bytes is the edge case: a replacement that relied on a write to shorten the file would leave
	// the seven bytes of the image.
	const bytes empty_image = {0x3A, 0x00, 0x00, 0x00, 0x3A, 0x00, 0x00};
	const struct {
		const char *what;
		bool two_names;
		std::vector<std::string> strace_options;  // none: run as it is
	} cases[] = {
	    {"renamed over", false, {}},
	    {"written in place", true, {}},
	    {"copied over", false, {"-e", "inject=rename,renameat,renameat2:error=EXDEV"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Only the case that carries strace options needs Linux and strace; the other two run
		// everywhere.
		if (!c.strace_options.empty() && (windows_programs || !on_linux || !has_strace())) {
			std::cout << "(case skipped) " << c.what << ": strace makes the rename fail\n";
			continue;
		}
		write_file("img.rec", empty_image);
		std::filesystem::remove(path("other.rec"));
		if (c.two_names)
			std::filesystem::create_hard_link(path("img.rec"), path("other.rec"));
		program_run r = c.strace_options.empty()
		    ? recunpack_run({"img.rec", "img.rec"})
		    : run_tool(RECUNPACK, {"img.rec", "img.rec"}, {.prefix = strace_prefix(c.strace_options)});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(read_file("img.rec"), bytes());
		if (c.two_names) {
			// Both names must show the empty file, which proves that the link between them was
			// kept and not broken by a rename.
			EXPECT_EQ(read_file("other.rec"), bytes());
		}
	}
}

TEST_F(recunpack, failed_write_over_the_input_leaves_it_as_it_was)
{
	// The memory image of 30000 bytes is well past the 8192 the limit allows, so the failure comes
	// partway through the output and not at its start.
	write_file("payload", random_bytes(30000, 4));
	ASSERT_EQ(run_tool(RECPACK, {"0", "payload", "img.rec"}).status, 0);
	bytes image = read_file("img.rec");
	std::filesystem::remove(path("payload"));
	// A file size limit of 8 KiB, with its signal ignored, fails a write.
	program_run r = run_shell("trap '' XFSZ; ulimit -f 16; exec " + tool_command(RECUNPACK) +
	    " img.rec img.rec");
	// An ignored signal stays ignored across exec, so the write returns an error for the program
	// to report and the process is not killed.
	expect_failure(r, "recunpack: img.rec: cannot write: " + reason(windows_programs ? EINVAL : EFBIG) + "\n");
	EXPECT_EQ(read_file("img.rec"), image);
	// The partly written new file must be gone too. The payload was removed beforehand so that one
	// name is all there should be.
	EXPECT_EQ(names(), std::vector<std::string>{"img.rec"});
}

TEST_F(recunpack, writes_in_place_where_no_new_file_can_be_made_beside_it)
{
	SKIP_FOR_WINDOWS("the wine server runs as another user");
	if (as_root())
		SKIP_UNLESS_LINUX("root runs the programs as another user with setpriv");
	if (!unprivileged_can_run(RECUNPACK))
		GTEST_SKIP() << "another user cannot run the program under test, even copied to the "
				"temporary directory";
	std::filesystem::create_directory(path("shut"));
	write_file("shut/image", example_image);
	own("shut/image");
	// Mode 0555 forbids making or renaming entries in the directory but leaves the image itself
	// writable, so writing into the existing file is the only way left.
	std::filesystem::permissions(path("shut"), std::filesystem::perms(0555));
	program_run r = run_unprivileged(RECUNPACK, {"shut/image", "shut/image"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(read_file("shut/image"), (bytes{0x01, 0x02, 0x03}));
	// Write permission is given back so that the scratch directory can be emptied after the test.
	std::filesystem::permissions(path("shut"), std::filesystem::perms(0755));

	// In a directory open to the user, a file that may not be written is
	// refused, not replaced.
	std::filesystem::create_directory(path("open"));
	own("open");
	write_file("open/locked", example_image);
	own("open/locked");
	// A rename over the file needs only write permission on the directory, which this user has, so
	// it would succeed in spite of mode 0444. The expected refusal shows that the file's own
	// permission is respected.
	std::filesystem::permissions(path("open/locked"), std::filesystem::perms(0444));
	expect_failure(run_unprivileged(RECUNPACK, {"open/locked", "open/locked"}),
	    "recunpack: open/locked: cannot open: " + reason(EACCES) + "\n");
	EXPECT_EQ(read_file("open/locked"), example_image);
}

TEST_F(recunpack, prints_help_and_version_on_standard_output)
{
	const std::string usage = "usage: recunpack input-file [output-file]\n";
	std::vector<std::vector<std::string>> help_args = {{"--help"}, {"-h"}};
	if (windows_programs)
		help_args.push_back({"/?"});
	for (const auto &args : help_args) {
		SCOPED_TRACE(args[0]);
		program_run r = recunpack_run(args);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		// The usage line, then a line for each form.
		std::string help = text_of(r.out);
		// An assertion and not an expectation, because the loop below starts right after the usage
		// line and would make no sense of other text.
		ASSERT_EQ(help.substr(0, usage.size()), usage);
		std::vector<std::string> forms;
		// Each pass takes one line: end is its newline and the next pass starts one past it. Text
		// after the last newline fails the assertion, so the help must end with one.
		for (std::size_t at = usage.size(), end; at < help.size(); at = end + 1) {
			end = help.find('\n', at);
			ASSERT_NE(end, std::string::npos) << "no newline at the end";
			std::string line = help.substr(at, end - at);
			// The search starts at 2 to pass over the indentation, so the first double space found
			// is the gap between form and description. For recunpack input-file, 20 characters
			// long, gap is 22 and the form is the 20 characters from position 2.
			std::size_t gap = line.find("  ", 2);
			ASSERT_TRUE(line.starts_with("  recunpack ") && gap != std::string::npos &&
			    line.find_first_not_of(' ', gap) != std::string::npos) << line;
			forms.push_back(line.substr(2, gap - 2));
		}
		EXPECT_EQ(forms, (std::vector<std::string>{"recunpack input-file",
		    "recunpack input-file output-file", "recunpack --help | -h",
		    "recunpack --version"}));
	}

	program_run version = recunpack_run({"--version"});
	EXPECT_EQ(version.status, 0);
	EXPECT_EQ(version.err, "");
	EXPECT_EQ(text_of(version.out), "recunpack " PROJECT_VERSION "\n");

	// What follows is skipped away from Linux, so checks meant for other systems belong above this
	// line.
	SKIP_UNLESS_LINUX("/dev/full fails each write");
	const std::string full = device("/dev/full");
	for (const char *arg : {"--help", "--version"})
		EXPECT_EQ(recunpack_run({arg}, {.stdout_path = full}).err,
		    "recunpack: standard output: cannot write: " + reason(ENOSPC) + "\n") << arg;
}

// Anything but the option alone is a file, and ./--help reaches a file of
// that name. On POSIX /? is a path as well.
TEST_F(recunpack, options_are_files_unless_alone)
{
	std::vector<std::string> names = {"--help", "-h", "--version"};
	// A file that really is called /? would be opened and not reported missing, so the name is
	// tried only where there is none.
	if (!windows_programs && !std::filesystem::exists("/?"))
		names.push_back("/?");
	for (const std::string &name : names) {
		SCOPED_TRACE(name);
		// A second argument turns the option's name into an input file name, and since no such
		// file exists yet the run must fail to open it. The files of these names are made only
		// further down.
		expect_failure(recunpack_run({name, "out"}),
		    "recunpack: " + name + ": cannot open: No such file or directory\n");
		if (name != "/?")
			expect_failure(recunpack_run({name, "-", "extra"}),
			    "usage: recunpack input-file [output-file]\n");
	}
	if (!windows_programs && !std::filesystem::exists("/?"))
		expect_failure(recunpack_run({"/?"}), "recunpack: /?: cannot open: No such file or directory\n");
	// Near misses are plain file names: options are not matched by prefix, without regard to case,
	// or with a trailing equals sign.
	for (const char *near : {"--help=", "-help", "--HELP", "-H", "--versio", "-v"})
		expect_failure(recunpack_run({near}),
		    "recunpack: " + std::string(near) + ": cannot open: No such file or directory\n");

	for (const char *name : {"--help", "-h", "--version"}) {
		SCOPED_TRACE(name);
		write_file(name, example_image);
		program_run r = recunpack_run({"./" + std::string(name)});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(text_of(r.out), summary("C000", 3, 1));
		EXPECT_EQ(recunpack_run({"./" + std::string(name), "-"}).out, (bytes{0x01, 0x02, 0x03}));
	}
}

// Each failure must name the file concerned as it was given and the step that failed: opening,
// reading or writing. The step matters because a caller can tell from it whether the input or the
// output was at fault.
TEST_F(recunpack, reports_usage_open_read_and_write_failures)
{
	const std::string usage = "usage: recunpack input-file [output-file]\n";
	expect_failure(recunpack_run({}), usage);
	expect_failure(recunpack_run({"a", "b", "c"}), usage);

	expect_failure(recunpack_run({"missing", "out"}),
	    "recunpack: missing: cannot open: " + reason(ENOENT) + "\n");
	// A name outside ASCII has to reach the system and come back in the message unchanged.
	expect_failure(recunpack_run({"日本-missing.rec", "out"}),
	    "recunpack: 日本-missing.rec: cannot open: " + reason(ENOENT) + "\n");
	// Windows opens no directory as a file, and gives its own reason for a
	// closed standard input.
	std::filesystem::create_directory(path("dir"));
	// POSIX lets a directory be opened for reading, so there the fault shows only at the first
	// read, with EISDIR.
	expect_failure(recunpack_run({"dir", "out"}), windows_programs
		? "recunpack: dir: cannot open: " + reason(EACCES) + "\n"
		: "recunpack: dir: cannot read: " + reason(EISDIR) + "\n");
	expect_failure(recunpack_run({"-", "out"}, {.close_stdin = true}),
	    "recunpack: -: cannot read: " + reason(windows_programs ? EINVAL : EBADF) + "\n");
	// None of the failures on the input side may have made the output file, so the output must not
	// be opened until the input has been read.
	EXPECT_FALSE(exists("out"));

	write_file("image", example_image);
	expect_failure(recunpack_run({"image", "no/such/dir/out"}),
	    "recunpack: no/such/dir/out: cannot open: " + reason(ENOENT) + "\n");
	// A double dash is not an end-of-options mark here but an ordinary output file name.
	EXPECT_EQ(recunpack_run({"image", "--"}).status, 0);
	EXPECT_EQ(read_file("--"), (bytes{0x01, 0x02, 0x03}));

	// Small and large outputs: a large write fails inside fwrite itself.
	if (!on_linux) {
		std::cout << "(case skipped) /dev/full: Linux's own\n";
		return;
	}
	write_file("payload", random_bytes(8192, 2));
	ASSERT_EQ(run_tool(RECPACK, {"0", "payload", "large"}).status, 0);
	const std::string full = device("/dev/full");
	const std::string no_space = reason(ENOSPC);
	// Three bytes can wait in a stdio buffer until it is flushed, while 8192 may be written
	// earlier. The message must be the same whichever call meets the full device.
	for (const char *name : {"image", "large"}) {
		SCOPED_TRACE(name);
		expect_failure(recunpack_run({name, full}),
		    "recunpack: " + full + ": cannot write: " + no_space + "\n");
		// An output given as - is named - in the message; with no output argument the summary's
		// stream is named standard output.
		EXPECT_EQ(recunpack_run({name, "-"}, {.stdout_path = full}).err,
		    "recunpack: -: cannot write: " + no_space + "\n");
		EXPECT_EQ(recunpack_run({name}, {.stdout_path = full}).err,
		    "recunpack: standard output: cannot write: " + no_space + "\n");
	}
}

TEST_F(recunpack, closed_standard_output_is_reported)
{
	write_file("image", example_image);
	// With descriptor 1 closed, the next file opened gets that number, as the lowest free one, and
	// it may be the input itself. The run must still report its standard output as closed.
	expect_failure(recunpack_run({"image", "-"}, {.close_stdout = true}),
	    "recunpack: -: cannot write: " + reason(EBADF) + "\n");
	expect_failure(recunpack_run({"image"}, {.close_stdout = true}),
	    "recunpack: standard output: cannot write: " + reason(EBADF) + "\n");
}

// The image through a pipe a byte at a time, each after a pause: what
// decides the image is the input's end, however late it comes.
TEST_F(recunpack, takes_an_image_that_comes_a_byte_at_a_time)
{
	// The example is 13 bytes long, so the extra byte stands at offset 13, which is the offset the
	// message must give.
	const bytes late_byte = concat({example_image, {0x3A}});
	const struct {
		const char *what;
		bytes sent;
		int status;
		std::string err;
	} cases[] = {
	    {"the whole image", example_image, 0, ""},
	    {"a byte after the end record", late_byte, 1,
		"recunpack: -: data after end record at offset 13\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::filesystem::remove(path("out"));
		int pipe_fds[2];
		ASSERT_EQ(pipe(pipe_fds), 0);
		for (int fd : pipe_fds)
			ASSERT_EQ(fcntl(fd, F_SETFD, FD_CLOEXEC), 0);
		// The writer always closes its end, so that the run cannot wait for
		// ever.
		std::thread writer([&] {
			for (unsigned char byte : c.sent) {
				// The pause makes the reader meet an empty pipe again and again, so a short read
				// must not be taken for the end. The 13 bytes take at least 260 ms.
				sleep_ms(20);
				if (write(pipe_fds[1], &byte, 1) != 1)
					break;
			}
			close(pipe_fds[1]);
		});
		program_run r = run_tool(RECUNPACK, {"-", "out"}, {.stdin_fd = pipe_fds[0]});
		// The read end is closed only once the writer is done: with no reader left, its next write
		// would raise SIGPIPE in the test process itself.
		writer.join();
		close(pipe_fds[0]);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.err, c.err);
		if (c.status == 0) {
			EXPECT_EQ(read_file("out"), (bytes{0x01, 0x02, 0x03}));
		} else {
			EXPECT_FALSE(exists("out"));
		}
	}
}

TEST_F(recunpack, read_failing_after_some_bytes_is_reported)
{
	SKIP_FOR_WINDOWS("wine waits on an empty non-blocking pipe instead of failing the read");
	// The pipe runs dry inside the first data record, or just after the
	// end record, where the one byte more that is read fails: the image
	// may go on, so it is not whole.
	const bytes cut(example_image.begin(), example_image.begin() + 7);
	// The first 7 bytes are the 4-byte header and 3A 03 01, so the pipe runs dry with two payload
	// bytes and the checksum still to come.
	for (const bytes &data : {cut, example_image}) {
		SCOPED_TRACE(data.size());
		expect_failure(run_with_drying_pipe(RECUNPACK, {"-", "out"}, data),
		    "recunpack: -: cannot read: " + reason(EAGAIN) + "\n");
		EXPECT_FALSE(exists("out"));
	}
}

// No new file and no descriptor left over, with descriptors scarce or a
// standard stream closed, and none after a signal.
TEST_F(recunpack, in_place_runs_leave_no_file_or_descriptor_behind)
{
	// The limit is on descriptor numbers: those the test was given go first.
	const char *limit_4 = "exec bash -c 'for fd in /proc/$$/fd/*; do n=${fd##*/}; "
	    "[ $n -gt 2 ] && eval \"exec $n>&-\"; done; ulimit -n 4; exec \"$0\" \"$@\"'";
	// Cases marked any_system always run. The other two need Linux without wine, and linux_strace
	// needs strace as well.
	enum needs { any_system, linux_not_wine, linux_strace };
	const struct {
		const char *what, *shell;
		const char *out_arg;
		int status;
		needs runs_on;
	} cases[] = {
	    {"descriptors limited to 4", limit_4, "img.rec", 0, linux_not_wine},
	    {"standard input closed", "exec <&-", "img.rec", 0, any_system},
	    {"standard output closed", "exec >&-", "img.rec", 0, any_system},
	    {"standard output closed, another output", "exec >&-", "out", 0, any_system},
	    {"ended by SIGTERM", "exec strace -o /dev/null -E ASAN_OPTIONS=detect_leaks=0 "
		"-e trace=fsync -e inject=fsync:signal=SIGTERM", "img.rec", 128 + SIGTERM, linux_strace},
	};
	write_file("payload", random_bytes(3000, 15));
	ASSERT_EQ(run_tool(RECPACK, {"0", "payload", "image"}).status, 0);
	std::filesystem::rename(path("payload"), path("payload.keep"));
	// The image and the payload are held in memory and their files removed, so that the list of
	// names after each run shows only what that run left.
	const bytes image = read_file("image");
	const bytes payload = read_file("payload.keep");
	std::filesystem::remove(path("payload.keep"));
	std::filesystem::remove(path("image"));
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const std::string shell = c.shell;
		if (c.runs_on != any_system && (windows_programs || !on_linux)) {
			std::cout << "(case skipped) " << c.what << ": Linux only, and not for wine\n";
			continue;
		}
		if (c.runs_on == linux_strace && !has_strace()) {
			std::cout << "(case skipped) " << c.what << ": needs strace\n";
			continue;
		}
		write_file("img.rec", image);
		std::filesystem::remove(path("out"));
		// Each shell text ends so that the tool's command can follow it as more words of an exec.
		// For the descriptor limit, bash takes the tool as $0 and its arguments as $@; a limit of
		// 4 then leaves number 3 alone beside the standard streams.
		program_run r = run_shell(shell + " " + tool_command(RECUNPACK) + " img.rec " + c.out_arg);
		EXPECT_EQ(r.status, c.status);
		// The run ended by SIGTERM is stopped while syncing, before the input is replaced, so
		// img.rec must still be the image. The successful runs leave the payload under the
		// output's name.
		EXPECT_EQ(read_file(c.out_arg), c.status == 0 ? payload : image);
		std::vector<std::string> expected = {"img.rec"};
		if (std::string(c.out_arg) == "out")
			expected.push_back("out");
		EXPECT_EQ(names(), expected);
	}
}

// A file that cannot be renamed over (strace says EXDEV) is rewritten
// from the new file; where that fails, the new file stays and is named.
TEST_F(recunpack, rewrites_a_file_that_cannot_be_renamed_over)
{
	SKIP_UNLESS_LINUX("strace injects the failures");
	SKIP_FOR_WINDOWS("strace traces no Windows program");
	if (!has_strace())
		GTEST_SKIP() << "strace is not installed";
	// All three rename calls are listed because the C library may use any of them, depending on
	// the architecture and its version.
	const std::vector<std::string> cross_device = {"-e", "inject=rename,renameat,renameat2:error=EXDEV"};
	const std::vector<std::string> args = {"img.rec", "img.rec"};
	write_file("img.rec", example_image);
	program_run copied = run_tool(RECUNPACK, args, {.prefix = strace_prefix(cross_device)});
	EXPECT_EQ(copied.status, 0);
	EXPECT_EQ(copied.err, "");
	EXPECT_EQ(read_file("img.rec"), (bytes{0x01, 0x02, 0x03}));
	EXPECT_EQ(names(), std::vector<std::string>{"img.rec"});

	write_file("img.rec", example_image);
	// Finds which fsync of the run is the one on img.rec, so that the syncing of the new file
	// before it is left to succeed. The counting run converts the file, so the image is written
	// again before the real run.
	int n = call_number(RECUNPACK, args, "fsync", "img.rec>", 1, cross_device);
	ASSERT_GT(n, 0) << "no such call";
	write_file("img.rec", example_image);
	std::vector<std::string> options = cross_device;
	options.insert(options.end(), {"-e", "inject=fsync:error=EIO:when=" + std::to_string(n)});
	program_run failed = run_tool(RECUNPACK, args, {.prefix = strace_prefix(options)});
	std::vector<std::string> left = names();
	ASSERT_EQ(left.size(), 2u);
	// The names are compared in sorted order, and a dot sorts before i, so the new file is always
	// the first of the two.
	EXPECT_EQ(left[0].rfind(".recpack.", 0), 0u);
	expect_failure(failed, "recunpack: img.rec: cannot write: " + reason(EIO) +
	    " (kept whole as " + left[0] + ")\n");
	// The original was already being overwritten when the sync failed, so this file is the one
	// certain copy of the output and must hold all of it.
	EXPECT_EQ(read_file(left[0]), (bytes{0x01, 0x02, 0x03}));
}

// What the system refuses on the way, one call at a time: the reason
// given is the refused call's, and the input stays as it was or, where the
// input was already cut, the new file that holds all of the output is named.
TEST_F(recunpack, in_place_write_failures_give_the_refused_call_s_reason)
{
	SKIP_UNLESS_LINUX("strace injects the failures");
	SKIP_FOR_WINDOWS("strace traces no Windows program");
	if (!has_strace())
		GTEST_SKIP() << "strace is not installed";
	// The nth call of syscall whose line, descriptors shown as paths, holds
	// marker, failed with error; counted in a run of its own.
	struct counted_call {
		const char *syscall, *marker;
		int nth;
		const char *error;
		int errnum;
	};
	const std::vector<std::string> cross_device = {"-e", "inject=rename,renameat,renameat2:error=EXDEV"};
	const std::string io = reason(EIO);
	const struct {
		const char *what;
		std::vector<std::string> strace_options;
		// Empty where the strace options already fail each call of a kind. Set where one
		// particular call must fail, whose number has to be counted first.
		std::optional<counted_call> failed_call;
		bool two_names;  // another name, other.rec: written in place
		int errnum;
		bool kept;       // the new file is left, named
	} cases[] = {
	    {"no room for the new file", {}, counted_call{"openat", ".recpack.", 1, "ENOSPC", ENOSPC}, false,
		ENOSPC, false},
	    {"mode refused", {"-e", "inject=fchmod:error=EIO"}, {}, false, EIO, false},
	    {"truncation in place refused", {"-e", "inject=ftruncate:error=EIO"}, {}, true, EIO, false},
	    {"fsync of the new file", {"-e", "inject=fsync:error=EIO"}, {}, false, EIO, false},
	    {"close of the new file", {}, counted_call{"close", ".recpack.", 1, "EIO", EIO}, false, EIO, false},
	    {"read of the new file for the copy", cross_device,
		counted_call{"read", ".recpack.", 1, "EIO", EIO}, false, EIO, true},
	    // Not cut, the file copied over is as it was.
	    {"truncation of the file copied over", cross_device,
		counted_call{"ftruncate", "img.rec>", 1, "EIO", EIO}, false, EIO, false},
	    {"close of the copy", cross_device, counted_call{"close", "img.rec>", 3, "EIO", EIO}, false, EIO,
		true},
	};
	write_file("payload", random_bytes(20000, 19));
	ASSERT_EQ(run_tool(RECPACK, {"0", "payload", "image"}).status, 0);
	const bytes payload = read_file("payload"), image = read_file("image");
	std::filesystem::remove(path("payload"));
	std::filesystem::remove(path("image"));
	const std::vector<std::string> args = {"img.rec", "img.rec"};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Runs before the counting run and again before the real one, since the first converts
		// img.rec. The second name has to be linked afresh as well, because it decides whether the
		// file is written in place.
		auto set_up = [&] {
			write_file("img.rec", image);
			std::filesystem::remove(path("other.rec"));
			if (c.two_names)
				std::filesystem::create_hard_link(path("img.rec"), path("other.rec"));
		};
		set_up();
		std::vector<std::string> options = c.strace_options;
		if (c.failed_call) {
			const counted_call &call = *c.failed_call;
			// Counted under the case's own options, so that the calls come in the same order as in
			// the run to be failed. With the renames refused, for instance, the calls of the copy
			// appear only if they are refused here too.
			int n = call_number(RECUNPACK, args, call.syscall, call.marker, call.nth, c.strace_options);
			ASSERT_GT(n, 0) << "no such call";
			set_up();
			// For a close that turned out to be the fifth, this gives
			// inject=close:error=EIO:when=5, which fails that call and no other.
			options.insert(options.end(), {"-e", std::string("inject=") + call.syscall + ":error=" +
			    call.error + ":when=" + std::to_string(n)});
		}
		program_run r = run_tool(RECUNPACK, args, {.prefix = strace_prefix(options)});
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, bytes());
		std::vector<std::string> left = names();
		// Here img.rec had already been cut, so nothing is promised about its content and only the
		// new file is checked. It is then removed, or the next case would find one name too many.
		if (c.kept) {
			ASSERT_EQ(left.size(), 2u);
			EXPECT_EQ(left[0].rfind(".recpack.", 0), 0u);
			EXPECT_EQ(r.err, "recunpack: img.rec: cannot write: " + reason(c.errnum) +
			    " (kept whole as " + left[0] + ")\n");
			EXPECT_EQ(read_file(left[0]), payload);
			std::filesystem::remove(path(left[0]));
			continue;
		}
		EXPECT_EQ(r.err, "recunpack: img.rec: cannot write: " + reason(c.errnum) + "\n");
		// In the cases that keep no new file the input must be unchanged byte for byte, even when
		// it was to be written in place.
		EXPECT_EQ(read_file("img.rec"), image);
		const std::vector<std::string> expected = c.two_names
		    ? std::vector<std::string>{"img.rec", "other.rec"} : std::vector<std::string>{"img.rec"};
		EXPECT_EQ(left, expected);
	}
}

// Some file systems report a lost write only at close, so its result counts as part of reading or
// writing.
TEST_F(recunpack, failing_close_is_reported)
{
	SKIP_FOR_WINDOWS("strace traces no Windows program");
	SKIP_UNLESS_LINUX("strace makes the close fail");
	if (run_shell("command -v strace").status != 0)
		GTEST_SKIP() << "strace is not installed";
	write_file("image", example_image);
	expect_failure(run_with_failing_close(RECUNPACK, "image", {"image", "out"}),
	    "recunpack: image: cannot read: " + reason(EIO) + "\n");
	// A failed close of the input stops the run before the output is made, so an input not known
	// to be read well never yields a file.
	EXPECT_FALSE(exists("out"));
	expect_failure(run_with_failing_close(RECUNPACK, "out", {"image", "out"}),
	    "recunpack: out: cannot write: " + reason(EIO) + "\n");
	// Standard output's close, with the memory image or the summary.
	const struct {
		std::vector<std::string> args;
		std::string shown;
		bytes written;
	} cases[] = {
	    {{"image", "-"}, "-", {0x01, 0x02, 0x03}},
	    {{"image"}, "standard output", text_bytes(summary("C000", 3, 1))},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.shown);
		std::filesystem::remove(path("out"));
		// The -P option limits the tracing to calls on this one file, so the other closes of the
		// run go through.
		program_run r = run_tool(RECUNPACK, c.args,
		    {.stdout_path = path("out"),
			.prefix = strace_prefix({"-P", path("out"), "-e", "trace=close", "-e",
			    "inject=close:error=EIO"})});
		expect_failure(r, "recunpack: " + c.shown + ": cannot write: " + reason(EIO) + "\n");
		// The bytes had all been written before the close was refused, so the file is complete
		// although the run reports failure.
		EXPECT_EQ(read_file("out"), c.written);
	}
}

// With no room for the new file the run fails before anything is written,
// to the input or to standard output.
TEST_F(recunpack, no_room_for_a_new_file_leaves_the_input_as_it_was)
{
	SKIP_UNLESS_LINUX("small tmpfs mounts in a mount namespace of the test's own");
	SKIP_FOR_WINDOWS("mounts are Linux's own, and the wine server writes elsewhere");
	if (!as_root())
		GTEST_SKIP() << "mounting a tmpfs takes root";
	write_file("payload", random_bytes(3000, 18));
	ASSERT_EQ(run_tool(RECPACK, {"0", "payload", "image"}).status, 0);
	std::filesystem::create_directory(path("t"));
	// The tmpfs at t has an inode for the copy of the image, f, and no more.
	program_run r = run({"unshare", "-m", "sh", "-c",
	    "mount -t tmpfs -o size=1m,nr_inodes=2 none t && cd t && cat \"$0\" > f && " +
		tool_command(RECUNPACK) + " f f; echo \"status $?\"; cmp -s f \"$0\" && echo intact; ls -A",
	    path("image")});
	// cmp compares f with the image outside the mount, and ls -A lists names that start with a
	// dot, so a leftover new file would show here. The mount itself goes away with the namespace
	// when the shell ends.
	EXPECT_EQ(text_of(r.out), "status 1\nintact\nf\n");
	EXPECT_EQ(r.err, "recunpack: f: cannot write: " + reason(ENOSPC) + "\n");
}

// The in-place conversion's outcomes that depend on the system, one run
// each: the message, and where the file and the new file are after it.
// NEW in a message stands for the new file's name, which is drawn at
// random.
TEST_F(recunpack, in_place_outcomes_say_what_was_done)
{
	SKIP_UNLESS_LINUX("strace injects the failures; Linux's /dev/fd and /proc");
	SKIP_FOR_WINDOWS("strace traces no Windows program");
	if (!has_strace())
		GTEST_SKIP() << "strace is not installed";
	write_file("payload", random_bytes(30000, 27));
	ASSERT_EQ(run_tool(RECPACK, {"0", "payload", "image"}).status, 0);
	std::filesystem::rename(path("payload"), path("payload.keep"));
	const bytes image = read_file("image"), payload = read_file("payload.keep");
	std::filesystem::remove(path("image"));
	std::filesystem::remove(path("payload.keep"));
	// The directory name alone is 70 characters, so a path into it passes 63 bytes wherever the
	// scratch directory is.
	const std::string long_dir(70, 'l');
	std::filesystem::create_directory(path(long_dir));
	std::filesystem::create_directory(path("d"));
	// ulimit does not close what is already open, so the loop closes the inherited descriptors
	// above 2 first. The one number left, 3, was enough for a plain img.rec in the earlier test,
	// but here d/img.rec must fail with EMFILE.
	const std::string limit_4 = "exec bash -c 'for fd in /proc/$$/fd/*; do n=${fd##*/}; "
	    "[ $n -gt 2 ] && eval \"exec $n>&-\"; done; ulimit -n 4; exec \"$0\" \"$@\"' ";
	// Builds the start of a shell command, to be followed directly by the tool's, hence the space
	// after each word. Leak detection is turned off because LeakSanitizer does not work in a
	// traced process.
	auto traced = [](const std::vector<std::string> &options) {
		std::string words = "exec strace -o /dev/null -E ASAN_OPTIONS=detect_leaks=0 ";
		for (const std::string &o : options)
			words.append(shell_quoted(o)).append(" ");
		return words;
	};
	enum outcome { input_as_it_was, written, empty };
	// Status 1 does not by itself mean an unchanged file: two of these cases fail after the
	// payload is in place, so the status, the content and the leftover file are each given
	// separately.
	const struct {
		const char *what;
		std::string file, shell, args;
		int status;
		std::string message;
		outcome result;
		bool new_file_left;
	} cases[] = {
	    {"the directory not synced after the rename", "img.rec",
		traced({"-e", "inject=fsync:error=EIO:when=2"}), "img.rec img.rec", 1,
		"recunpack: img.rec: replaced, but its directory could not be synced: " + reason(EIO) + "\n",
		written, false},
	    {"neither renamed nor removed", "img.rec",
		traced({"-e", "inject=rename,renameat,renameat2:error=EPERM", "-e",
		    "inject=unlink,unlinkat:error=EPERM"}),
		"img.rec img.rec", 1,
		"recunpack: img.rec: cannot write: " + reason(EPERM) + " (new file left as NEW)\n",
		input_as_it_was, true},
	    {"copied over, and not removed", "img.rec",
		traced({"-e", "inject=rename,renameat,renameat2:error=EXDEV", "-e",
		    "inject=unlink,unlinkat:error=EPERM"}),
		"img.rec img.rec", 1,
		"recunpack: img.rec: written, but its new file is left as NEW: " + reason(EPERM) + "\n",
		written, true},
	    {"descriptors run out after the directory", "d/img.rec", limit_4, "d/img.rec d/img.rec", 1,
		"recunpack: d/img.rec: cannot write: " + reason(EMFILE) + "\n", input_as_it_was, false},
	    {"/dev/fd/3 of a path past 63 bytes", long_dir + "/img.rec",
		"exec 3< " + long_dir + "/img.rec && exec ", "/dev/fd/3 /dev/fd/3", 0, "", written, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.args.find("/dev/fd") != std::string::npos && !std::filesystem::exists("/dev/fd/0")) {
			std::cout << "(case skipped) " << c.what << ": no /dev/fd\n";
			continue;
		}
		write_file(c.file, image);
		program_run r = run_shell(c.shell + tool_command(RECUNPACK) + " " + c.args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(text_of(r.out), "");
		std::filesystem::path file_dir = path(c.file);
		file_dir = file_dir.parent_path();
		std::vector<std::string> left;
		// The scratch directory also holds the directories made above, which are passed over. Only
		// files beside the converted one count.
		for (const auto &entry : std::filesystem::directory_iterator(file_dir))
			if (!entry.is_directory())
				left.push_back(entry.path().filename());
		std::sort(left.begin(), left.end());
		std::string message = c.message;
		if (c.new_file_left) {
			ASSERT_EQ(left.size(), 2u);
			EXPECT_EQ(left[0].rfind(".recpack.", 0), 0u);
			std::size_t at = message.find("NEW");
			// The placeholder is three characters long, so the text goes on at + 3. The search is
			// case-sensitive and so does not stop at the words new file before it.
			message = message.substr(0, at) + left[0] + message.substr(at + 3);
			EXPECT_EQ(read_file(left[0]), payload);
			std::filesystem::remove(file_dir / left[0]);
		} else {
			EXPECT_EQ(left, std::vector<std::string>{std::filesystem::path(c.file).filename()});
		}
		EXPECT_EQ(r.err, message);
		// Checked even where a new file was left: a failed rename must leave the image, while a
		// finished copy must have put the payload there.
		EXPECT_EQ(read_file(c.file), c.result == written ? payload : image);
	}
}

// The ACL and the other extended attributes go to the new file.
TEST_F(recunpack, in_place_keeps_the_acl_and_the_extended_attributes)
{
	SKIP_UNLESS_LINUX("the attributes are Linux's");
	SKIP_FOR_WINDOWS("a Windows program's new file takes its ACL from the directory");
	const attribute_bytes acl = posix_acl({{acl_user_obj, 6}, {acl_user, 4, nobody},
	    {acl_group_obj, 0}, {acl_mask, 4}, {acl_other, 0}});
	write_file("img.rec", example_image);
	// The mode is set before the ACL, because changing the mode of a file that has an ACL rewrites
	// the ACL's mask.
	std::filesystem::permissions(path("img.rec"), std::filesystem::perms(0600));
	if (!set_attribute(path("img.rec"), "system.posix_acl_access", acl) ||
	    !set_attribute(path("img.rec"), "user.origin", text_bytes("rom")))
		GTEST_SKIP() << "the scratch directory's file system holds no ACL or no extended attributes";
	// The capabilities granted to the record image's bytes are not the
	// memory image's.
	if (as_root()) {
		// Setting a file capability takes privilege, so only a run as root gives the file one to
		// lose.
		ASSERT_TRUE(set_attribute(path("img.rec"), "security.capability", dac_read_search_capability));
	}
	struct stat before, after;
	ASSERT_EQ(stat(path("img.rec").c_str(), &before), 0);
	program_run r = recunpack_run({"img.rec", "img.rec"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(read_file("img.rec"), (bytes{0x01, 0x02, 0x03}));
	ASSERT_EQ(stat(path("img.rec").c_str(), &after), 0);
	// A different inode proves that the file was replaced. Written in place, it would have kept
	// its ACL and attributes without any copying, and the checks below would prove nothing.
	EXPECT_NE(after.st_ino, before.st_ino);
	// With an ACL the group bits of the mode show the mask, here 4, and not the owning group's
	// entry, which is 0. Owner 6, mask 4 and others 0 give 0640.
	EXPECT_EQ(after.st_mode & 07777, 0640u);
	EXPECT_EQ(attribute_of(path("img.rec"), "system.posix_acl_access"), acl);
	EXPECT_EQ(attribute_of(path("img.rec"), "user.origin"), text_bytes("rom"));
	EXPECT_EQ(attribute_of(path("img.rec"), "security.capability"), std::nullopt);
}

// Converted in place, an input not read from its start would lose what
// comes before: the run refuses, as recpack's does, and nothing is made.
TEST_F(recunpack, in_place_refuses_an_input_it_has_not_read_whole)
{
	SKIP_FOR_WINDOWS("under wine a standard input shows no place in its file before it is read");
	const bytes junk = text_bytes("fifteen bytes..");
	const bytes whole = concat({junk, example_image});
	write_file("f", whole);
	// dd and recunpack share the one open file, so the 15 bytes dd reads move the position for
	// both. What recunpack then reads is a well-formed image, and only the position it began at
	// can tell it that the file holds more.
	program_run r = run_shell("{ dd bs=15 count=1 of=/dev/null 2>/dev/null; exec " +
	    tool_command(RECUNPACK) + " - f; } < f");
	expect_failure(r, "recunpack: f: cannot write: only part of it read: left as it was\n");
	EXPECT_EQ(read_file("f"), whole);
	EXPECT_EQ(names(), std::vector<std::string>{"f"});
	// Read from its start, through standard input, it is converted.
	write_file("g", example_image);
	// The shell opens g at its start, so the same way of calling is accepted here: it is the
	// position that is refused above, not standard input.
	EXPECT_EQ(run_shell("exec " + tool_command(RECUNPACK) + " - g < g").status, 0);
	EXPECT_EQ(read_file("g"), (bytes{0x01, 0x02, 0x03}));
}

// Written in place, the file gets no byte after a write has failed.
TEST_F(recunpack, writing_in_place_stops_at_the_first_failed_write)
{
	SKIP_UNLESS_LINUX("strace injects the failure");
	SKIP_FOR_WINDOWS("strace traces no Windows program");
	if (!has_strace())
		GTEST_SKIP() << "strace is not installed";
	write_file("payload", random_bytes(30000, 28));
	ASSERT_EQ(run_tool(RECPACK, {"0", "payload", "img.rec"}).status, 0);
	std::filesystem::remove(path("payload"));
	// The second name makes the program write into the existing file, so there is no new file to
	// fall back on when a write fails.
	std::filesystem::create_hard_link(path("img.rec"), path("other"));
	// Only the first write to the file fails and later ones would succeed, so a program that
	// carried on would leave bytes behind. The empty file below shows that it stopped.
	program_run r = recunpack_run({"img.rec", "img.rec"},
	    {.prefix = strace_prefix({"-P", path("img.rec"), "-e", "inject=write,writev:error=EIO:when=1"})});
	expect_failure(r, "recunpack: img.rec: cannot write: " + reason(EIO) +
	    " (cut short where the write failed)\n");
	EXPECT_EQ(read_file("img.rec"), bytes());
	EXPECT_EQ(names(), (std::vector<std::string>{"img.rec", "other"}));
}

// Another user's run in a directory of theirs that may be written and
// searched, but not read: the file is replaced, and the run says so.
TEST_F(recunpack, replaces_in_a_directory_that_may_be_searched_but_not_read)
{
	SKIP_UNLESS_LINUX("root runs the programs as another user with setpriv");
	SKIP_FOR_WINDOWS("the wine server runs as another user");
	if (!as_root())
		GTEST_SKIP() << "the directory is another user's, which takes root";
	if (!unprivileged_can_run(RECUNPACK))
		GTEST_SKIP() << "another user cannot run the program under test, even copied to the "
				"temporary directory";
	std::filesystem::create_directory(path("box"));
	write_file("box/img.rec", example_image);
	own("box/img.rec");
	own("box");
	// Mode 0300 lets the owner make and rename entries, but not open the directory for reading,
	// which syncing it would need.
	std::filesystem::permissions(path("box"), std::filesystem::perms(0300));
	program_run r = run_unprivileged(RECUNPACK, {"box/img.rec", "box/img.rec"});
	// Not being able to open the directory is no failure: the run succeeds without a message,
	// unlike one where the sync itself is refused after the rename.
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	std::filesystem::permissions(path("box"), std::filesystem::perms(0755));
	EXPECT_EQ(read_file("box/img.rec"), (bytes{0x01, 0x02, 0x03}));
}
