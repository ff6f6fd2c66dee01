// The signals that would end the process while something must be undone
// first (a new file removed, a terminal's settings put back), on POSIX
// systems.
#include "signals.h"

#include <cstring>

#include <unistd.h>

// Whether a signal ends the process by default and can be caught: all do
// but these (SIGKILL and SIGSTOP cannot be caught). Each of the others,
// real-time signals included, removes the new file first while it exists.
static bool ends_by_default(int sig)
{
	switch (sig) {
	case SIGKILL:
	case SIGSTOP:
	case SIGCHLD:
	case SIGCONT:
	case SIGTSTP:
	case SIGTTIN:
	case SIGTTOU:
	case SIGURG:
	case SIGWINCH:
#ifdef SIGINFO
	case SIGINFO:
#endif
#ifdef SIGTHR
	case SIGTHR:
#endif
#ifdef SIGLIBRT
	case SIGLIBRT:
#endif
#if defined(SIGIO) && !defined(SIGPOLL)
	case SIGIO:  // ignored by default where it is not SIGPOLL
#endif
		return false;
	default:
		return true;
	}
}

// Signal numbers run below NSIG where the system tells it, which POSIX
// does not ask of it; sigaction refuses a number that is no signal.
#ifdef NSIG
constexpr int signal_capacity = NSIG < 128 ? NSIG : 128;
#else
constexpr int signal_capacity = 128;
#endif
static struct sigaction former_actions[signal_capacity];
static bool handled[signal_capacity];

// What the handler undoes: set before armed, read only while it is.
static volatile sig_atomic_t armed;
static void (*armed_undo)();
static int armed_dir;
static char armed_name[new_name_size];

void block_signals(sigset_t *former)
{
	sigset_t all;
	sigfillset(&all);
	sigprocmask(SIG_BLOCK, &all, former);
}

void restore_signal_mask(const sigset_t *former)
{
	sigprocmask(SIG_SETMASK, former, nullptr);
}

// Reset to the default on entry (SA_RESETHAND), so that the signal raised
// again ends the process once the handler returns, as it would have.
extern "C" void undo_and_end(int sig)
{
	if (armed) {
		armed = 0;
		armed_undo();
	}
	raise(sig);
}

static void remove_new_file()
{
	unlinkat(armed_dir, armed_name, 0);
}

void arm(int dir, const char (&name)[new_name_size])
{
	armed_dir = dir;
	std::memcpy(armed_name, name, new_name_size);
	arm_undo(remove_new_file);
}

void arm_undo(void (*undo)())
{
	armed_undo = undo;
	armed = 1;
	struct sigaction action = {};
	action.sa_handler = undo_and_end;
	action.sa_flags = SA_RESETHAND;
	sigfillset(&action.sa_mask);
	for (int sig = 1; sig < signal_capacity; sig++) {
		handled[sig] = false;
		if (!ends_by_default(sig) || sigaction(sig, nullptr, &former_actions[sig]) != 0 ||
		    former_actions[sig].sa_handler == SIG_IGN)
			continue;  // ignored stays ignored
		handled[sig] = sigaction(sig, &action, nullptr) == 0;
	}
}

void disarm()
{
	armed = 0;
	for (int sig = 1; sig < signal_capacity; sig++)
		if (handled[sig])
			sigaction(sig, &former_actions[sig], nullptr);
}
