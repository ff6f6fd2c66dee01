// Running the built programs in a scratch directory, and reading record
// images back without the code under test.
#ifndef TEST_SUPPORT_H
#define TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#ifdef __linux__
#include <sys/personality.h>
#endif
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

extern char **environ;

// What runs the programs under test: nothing for native programs, wine for
// Windows ones.
#ifndef TOOL_LAUNCHER
#define TOOL_LAUNCHER ""
#endif
#ifndef WINDOWS_PROGRAMS
#define WINDOWS_PROGRAMS 0
#endif
constexpr bool windows_programs = WINDOWS_PROGRAMS;

// For what a case cannot show with Windows programs: says why it is skipped.
#define SKIP_FOR_WINDOWS(why) \
	do { \
		if (windows_programs) { \
			GTEST_SKIP() << "not for Windows programs: " << why; \
		} \
	} while (0)

// For what needs Linux itself (strace, unshare, mount, tmpfs, setpriv):
// says why it is skipped elsewhere.
#ifdef __linux__
constexpr bool on_linux = true;
#else
constexpr bool on_linux = false;
#endif
#define SKIP_UNLESS_LINUX(why) \
	do { \
		if (!on_linux) { \
			GTEST_SKIP() << "Linux only: " << why; \
		} \
	} while (0)

// The system's reason for errnum, as the C library the tests were built
// with words it: the same library as the programs' except for Windows
// programs, whose C runtime words these reasons alike.
inline std::string reason(int errnum)
{
	return std::strerror(errnum);
}

// Waits ms milliseconds (nanosleep: POSIX has no usleep any more).
inline void sleep_ms(long ms)
{
	const timespec wait = {ms / 1000, ms % 1000 * 1000000};
	nanosleep(&wait, nullptr);
}

inline std::string shell_quoted(const std::string &s)
{
	std::string quoted = "'";
	for (char c : s)
		quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return quoted + "'";
}

// A program under test, as a shell command word or words.
inline std::string tool_command(const char *tool)
{
	std::string launcher = TOOL_LAUNCHER;
	return (launcher.empty() ? "" : shell_quoted(launcher) + " ") + shell_quoted(tool);
}

using bytes = std::vector<unsigned char>;

struct program_run {
	int status;  // exit status, or 128 + signal
	bytes out;
	std::string err;
};

// How a program is run: where its standard input comes from, where its
// standard output goes, and what runs it (a tracer, another user). Named at
// the call, as in run_tool(RECPACK, args, {.stdout_path = full}); what is not
// named is as most cases want it: input from /dev/null, output captured.
struct run_options {
	// Standard input: the file at stdin_path, unless stdin_fd (one of the
	// test's descriptors) is given or close_stdin says to run without one.
	std::string stdin_path = "/dev/null";
	std::optional<int> stdin_fd = {};
	bool close_stdin = false;
	// Standard output: captured in program_run::out, unless it goes to the
	// file at stdout_path or close_stdout says to run without one.
	std::optional<std::string> stdout_path = {};
	bool close_stdout = false;
	// The words before the program's own.
	std::vector<std::string> prefix = {};
};

// Each case runs in a scratch directory of its own, and so do the programs
// it runs.
class scratch_dir : public testing::Test {
protected:
	void SetUp() override
	{
		std::string pattern = testing::TempDir() + "recpack-test-XXXXXX";
		ASSERT_NE(mkdtemp(pattern.data()), nullptr);
		dir = pattern;
		former_dir = std::filesystem::current_path();
		std::filesystem::current_path(dir);
#ifdef WINE_PREFIX
		// The prefix and the quiet that tests/wine-server set up; UTF-8
		// arguments become UTF-8 ones on the Windows side.
		setenv("WINEPREFIX", WINE_PREFIX, 1);
		setenv("WINEDEBUG", "-all", 1);
		setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
		setenv("LC_ALL", "C.UTF-8", 1);
#ifdef __linux__
		// Without its preloader, which Debian does not ship, wine's loader
		// has its heap where the kernel draws it, up to 1 GiB above the
		// loader: about once in a thousand runs that is where wine must
		// map its shared user data, and wine ends with status 1 before the
		// program starts. Unrandomized, which each run inherits, the heap
		// follows the loader.
		int persona = personality(0xffffffff);
		if (persona != -1)
			personality(static_cast<unsigned>(persona) | ADDR_NO_RANDOMIZE);
#endif
#endif
	}

	void TearDown() override
	{
		if (!former_dir.empty())
			std::filesystem::current_path(former_dir);
		// A case that skipped before its SetUp made no directory.
		if (!dir.empty())
			std::filesystem::remove_all(dir);
	}

	std::string path(const std::string &name) const { return dir / name; }

	bool exists(const std::string &name) const
	{
		return std::filesystem::exists(dir / name);
	}

	void write_file(const std::string &name, const bytes &data) const
	{
		std::ofstream(dir / name, std::ios::binary)
		    .write(reinterpret_cast<const char *>(data.data()),
			static_cast<std::streamsize>(data.size()));
	}

	bytes read_file(const std::string &name) const
	{
		std::ifstream f(dir / name, std::ios::binary);
		return bytes(std::istreambuf_iterator<char>(f), {});
	}

	// The names in the scratch directory, in order.
	std::vector<std::string> names() const
	{
		std::vector<std::string> found;
		for (const auto &entry : std::filesystem::directory_iterator(dir))
			found.push_back(entry.path().filename());
		std::sort(found.begin(), found.end());
		return found;
	}

	// Runs argv after options.prefix, in the scratch directory.
	program_run run(const std::vector<std::string> &argv, const run_options &options = {}) const
	{
		std::string captured_out = path(".stdout"), captured_err = path(".stderr");
		bool capture = !options.close_stdout && !options.stdout_path;
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		if (options.stdin_fd)
			posix_spawn_file_actions_adddup2(&actions, *options.stdin_fd, 0);
		else if (options.close_stdin)
			posix_spawn_file_actions_addclose(&actions, 0);
		else
			posix_spawn_file_actions_addopen(&actions, 0, options.stdin_path.c_str(), O_RDONLY, 0);
		if (options.close_stdout)
			posix_spawn_file_actions_addclose(&actions, 1);
		else
			posix_spawn_file_actions_addopen(&actions, 1,
			    capture ? captured_out.c_str() : options.stdout_path->c_str(),
			    O_WRONLY | O_CREAT | O_TRUNC, 0644);
		posix_spawn_file_actions_addopen(&actions, 2, captured_err.c_str(),
		    O_WRONLY | O_CREAT | O_TRUNC, 0644);

		std::vector<std::string> words = options.prefix;
		words.insert(words.end(), argv.begin(), argv.end());
		std::vector<char *> args;
		for (const std::string &a : words)
			args.push_back(const_cast<char *>(a.c_str()));
		args.push_back(nullptr);
		pid_t pid;
		int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
		posix_spawn_file_actions_destroy(&actions);
		if (spawned != 0) {
			ADD_FAILURE() << "cannot run " << words[0];
			return {-1, {}, {}};
		}
		int wstatus;
		waitpid(pid, &wstatus, 0);
		program_run result;
		result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
		result.out = capture ? read_file(".stdout") : bytes();
		bytes err = read_file(".stderr");
		result.err.assign(err.begin(), err.end());
		std::filesystem::remove(captured_out);
		std::filesystem::remove(captured_err);
		return result;
	}

	// Runs one of the programs under test with args, through its launcher
	// where it has one.
	program_run run_tool(const char *tool, const std::vector<std::string> &args,
	    const run_options &options = {}) const
	{
		std::vector<std::string> argv;
		if (*TOOL_LAUNCHER)
			argv.push_back(TOOL_LAUNCHER);
		argv.push_back(tool);
		argv.insert(argv.end(), args.begin(), args.end());
		return run(argv, options);
	}

	// Runs a program with standard input a non-blocking pipe that holds
	// data and whose writer stays open: once data is read, a read fails.
	program_run run_with_drying_pipe(const char *tool, const std::vector<std::string> &args,
	    const bytes &data) const
	{
		int pipe_fds[2];
		if (pipe(pipe_fds) != 0) {
			ADD_FAILURE() << "cannot make a pipe";
			return {-1, {}, {}};
		}
		EXPECT_EQ(fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK), 0);
		EXPECT_EQ(write(pipe_fds[1], data.data(), data.size()),
		    static_cast<ssize_t>(data.size()));
		program_run r = run_tool(tool, args, {.stdin_fd = pipe_fds[0]});
		close(pipe_fds[0]);
		close(pipe_fds[1]);
		return r;
	}

	// Runs a program with the close of the file at name failing with EIO.
	// LeakSanitizer, in a sanitized build, cannot work under a tracer.
	program_run run_with_failing_close(const char *tool, const std::string &name,
	    const std::vector<std::string> &args) const
	{
		return run_tool(tool, args,
		    {.prefix = strace_prefix({"-P", path(name), "-e", "trace=close", "-e",
			 "inject=close:error=EIO"})});
	}

	bool as_root() const { return geteuid() == 0; }

	// A device to write to, such as /dev/full: as root, a node of the
	// scratch directory made from the system's own numbers, so that a broken
	// build cannot replace the system's node; otherwise the system's.
	std::string device(const std::string &system_path) const
	{
		if (!as_root())
			return system_path;
		struct stat st;
		std::string node = path(std::filesystem::path(system_path).filename());
		if (stat(system_path.c_str(), &st) != 0 ||
		    mknod(node.c_str(), S_IFCHR | 0666, st.st_rdev) != 0)
			ADD_FAILURE() << "cannot make " << node;
		return node;
	}

	bool has_strace() const { return run_shell("command -v strace").status == 0; }

	// strace's words before a program, with the given options; LeakSanitizer,
	// in a sanitized build, cannot work under a tracer.
	static std::vector<std::string> strace_prefix(const std::vector<std::string> &options)
	{
		std::vector<std::string> prefix = {"strace", "-o", "/dev/null", "-E",
		    "ASAN_OPTIONS=detect_leaks=0"};
		prefix.insert(prefix.end(), options.begin(), options.end());
		return prefix;
	}

	// Which call of syscall, counted from 1, is the nth whose line, file
	// descriptors shown as paths, holds marker: for strace's when=, to fail
	// that call alone. The run is made for it, so it must change nothing
	// that the next one needs. options: strace's, as in the run to come.
	// Whether a line of strace's log is a call of one of the calls named,
	// as strace's own sets name them ("newfstatat,lstat").
	static bool is_call_of(const std::string &line, const std::string &calls)
	{
		std::size_t from = 0;
		for (;;) {
			std::size_t comma = calls.find(',', from);
			std::string call = calls.substr(from, comma - from);
			if (line.rfind(call + "(", 0) == 0)
				return true;
			if (comma == std::string::npos)
				return false;
			from = comma + 1;
		}
	}

	int call_number(const char *tool, const std::vector<std::string> &args,
	    const std::string &syscall, const std::string &marker, int nth = 1,
	    const std::vector<std::string> &options = {}) const
	{
		std::string log = path(".trace");
		std::vector<std::string> prefix = {"strace", "-o", log, "-y", "-E",
		    "ASAN_OPTIONS=detect_leaks=0"};
		prefix.insert(prefix.end(), options.begin(), options.end());
		run_tool(tool, args, {.prefix = prefix});
		std::ifstream lines(log);
		std::string line;
		int number = 0;
		while (std::getline(lines, line)) {
			if (!is_call_of(line, syscall))
				continue;
			number++;
			if (line.find(marker) != std::string::npos && --nth == 0)
				break;
		}
		std::filesystem::remove(log);
		return nth == 0 ? number : -1;
	}

	// Gives a file of the scratch directory to nobody, when this is root,
	// for run_unprivileged or to see the owner kept.
	void own(const std::string &name) const
	{
		if (as_root()) {
			ASSERT_EQ(chown(path(name).c_str(), nobody, nobody), 0) << name;
		}
	}

	// Runs a program as a user whom the mode bits refuse what they say:
	// this one, or nobody when this is root, whom nothing is refused. The
	// scratch directory becomes open to all, but writable by its owner only.
	program_run run_unprivileged(const char *tool, const std::vector<std::string> &args) const
	{
		std::filesystem::permissions(dir, std::filesystem::perms::owner_all |
			std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
			std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
		if (!as_root())
			return run_tool(tool, args);
		std::vector<std::string> prefix = {"setpriv", "--reuid=" + std::to_string(nobody),
		    "--regid=" + std::to_string(nobody), "--clear-groups"};
		return run_tool(reachable(tool).c_str(), args, {.prefix = prefix});
	}

	static constexpr uid_t nobody = 65534;

	// The program under test where another user can run it. The build may
	// sit in a checkout that only its owner can search (a 0700 home, a
	// mktemp -d directory), so as root the program is copied once a run
	// into a directory of the system's temporary directory that all may
	// search, removed when the suite ends.
	static std::string reachable(const char *tool)
	{
		if (geteuid() != 0)
			return tool;
		struct copies {
			std::filesystem::path dir;
			~copies()
			{
				std::error_code ignored;
				if (!dir.empty())
					std::filesystem::remove_all(dir, ignored);
			}
		};
		static copies made;
		if (made.dir.empty()) {
			std::string pattern =
			    (std::filesystem::temp_directory_path() / "recpack-programs-XXXXXX").string();
			if (mkdtemp(pattern.data()) == nullptr)
				return tool;
			made.dir = pattern;
			chmod(pattern.c_str(), 0755);
		}
		std::filesystem::path from(tool);
		std::filesystem::path to = made.dir / from.filename();
		std::error_code failed;
		if (!std::filesystem::exists(to)) {
			std::filesystem::copy_file(from, to, failed);
			if (failed)
				return tool;
			chmod(to.c_str(), 0755);
		}
		return to.string();
	}

	// Whether run_unprivileged's user can run tool, or its launcher (an
	// emulator, which reads the program as that user) can read it: the
	// system's temporary directory, where the copy is, may be shut to it.
	bool unprivileged_can_run(const char *tool) const
	{
		if (!as_root())
			return true;
		return run({"setpriv", "--reuid=" + std::to_string(nobody),
		    "--regid=" + std::to_string(nobody), "--clear-groups", "test", "-r",
		    reachable(tool), "-a", "-x", reachable(tool)}).status == 0;
	}

	// Runs a shell command line in the scratch directory, for pipelines.
	program_run run_shell(const std::string &command) const
	{
		return run({"/bin/sh", "-c", command});
	}

	std::filesystem::path dir, former_dir;
};

inline bytes text_bytes(const std::string &s)
{
	return bytes(s.begin(), s.end());
}

inline std::string text_of(const bytes &b)
{
	return std::string(b.begin(), b.end());
}

inline bytes random_bytes(std::size_t count, unsigned seed)
{
	std::mt19937 gen(seed);
	bytes b(count);
	for (unsigned char &c : b)
		c = static_cast<unsigned char>(gen());
	return b;
}

inline bytes concat(std::initializer_list<bytes> parts)
{
	bytes all;
	for (const bytes &p : parts)
		all.insert(all.end(), p.begin(), p.end());
	return all;
}

// A record image taken apart by its own rules, to check what was written.
struct parsed_image {
	bool valid = false;
	std::string fault;
	std::uint16_t start_address = 0;
	bytes payload;
	std::vector<std::size_t> record_lengths;
};

inline parsed_image parse_image(const bytes &b)
{
	parsed_image p;
	auto bad = [&](const std::string &why, std::size_t at) {
		p.fault = why + " at " + std::to_string(at);
		return p;
	};
	if (b.size() < 4 || b[0] != 0x3A)
		return bad("header", 0);
	if ((b[1] + b[2] + b[3]) % 256 != 0)
		return bad("header checksum", 0);
	p.start_address = static_cast<std::uint16_t>(b[1] << 8 | b[2]);
	std::size_t at = 4;
	for (;;) {
		if (at + 3 > b.size() || b[at] != 0x3A)
			return bad("record", at);
		std::size_t length = b[at + 1];
		if (length == 0)
			break;
		if (at + length + 3 > b.size())
			return bad("short record", at);
		unsigned sum = 0;
		for (std::size_t i = at + 1; i < at + length + 3; i++)
			sum += b[i];
		if (sum % 256 != 0)
			return bad("checksum", at);
		p.payload.insert(p.payload.end(), b.begin() + at + 2, b.begin() + at + 2 + length);
		p.record_lengths.push_back(length);
		at += length + 3;
	}
	if (b[at + 2] != 0)
		return bad("end record", at);
	if (at + 3 != b.size())
		return bad("trailing data", at + 3);
	p.valid = true;
	return p;
}

#endif
