// The signals that would end the process while something must be undone
// first (a new file removed, a terminal's settings put back): held off
// while it is done or undone, and otherwise caught to undo it first.
#ifndef SIGNALS_H
#define SIGNALS_H

#include <signal.h>

#include "platform_system.h"

// All of them, until restore_signal_mask.
void block_signals(sigset_t *former);
void restore_signal_mask(const sigset_t *former);

// With signals blocked, once the new file name is made in dir: each signal
// that ends the process by default, and is not ignored, removes it first.
void arm(int dir, const char (&name)[new_name_size]);

// The same for any undo, which must use only async-signal-safe calls; it
// runs once, with every signal held.
void arm_undo(void (*undo)());

// With signals blocked: the actions are back as they were, and whatever
// happens to the file next is done once, by the caller.
void disarm();

#endif
