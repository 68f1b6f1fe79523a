// SPDX-License-Identifier: GPL-3.0-or-later
// The process around the machine: the signals that end the program, and the
// exit handlers that put the host back and say why a picture was missing.
#pragma once

namespace machine::process {

// Once a process: the signal handlers (SIGINT, SIGTERM, SIGQUIT, SIGHUP) and
// the exit handlers.
void install_hooks();

// The status the program is to end with now (a signal came, an exit was
// requested); -1 when none is pending or the exit is already under way.
int take_exit();

// No signal or request pending, no exit under way: for a machine booted anew.
void clear();

}  // namespace machine::process
