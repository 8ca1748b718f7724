// Standard output, checked: every write of the tool goes through here.
#pragma once

#include <stddef.h>

#include <string>

// Standard output. Every write of the tool to it goes through out_write,
// which checks it: the first failure is said once as "flic: -: reason"
// (no space left on device, bad file descriptor, ...) and later writes are
// dropped. A reader that closes the pipe early ends the program by SIGPIPE,
// as it ends other filters (see output_install_signal_handlers).
bool out_write(const void *data, size_t size);
bool out_text(const std::string &text);
// Whether a write to standard output has failed.
bool out_failed();
// Called first in main. A closed standard input, output or error gets
// /dev/null opened the other way round, so that no file the tool opens
// takes its number and a write to a closed standard output fails (with
// "bad file descriptor"). At exit, what CLI11's help and stdio still hold
// is flushed and standard output is closed; when that or any earlier write
// failed, the failure is said and the exit status is 1.
void streams_begin();
