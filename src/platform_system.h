// What each system's half of the platform takes from the shared half.
#ifndef PLATFORM_SYSTEM_H
#define PLATFORM_SYSTEM_H

// ".recpack." and six letters or digits: hidden while it is written, and
// short, so that any name that fits has room beside it.
constexpr unsigned long new_name_size = sizeof ".recpack.XXXXXX";

// A name for the new file, drawn from seed and the attempt's number: each
// attempt gives another, for the system to make only if no file has it.
void name_new_file(char (&name)[new_name_size], unsigned long long seed, unsigned attempt);

#endif
