// SPDX-License-Identifier: GPL-3.0-or-later
// Where recorded frames go: a folder of PNG files or a video file.
#pragma once

#include "display/frame.h"

namespace display {

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Ready to record; false: it could not be created (and said why on standard error).
    virtual bool ok() const { return true; }
    // Recording stopped after it had started (a write failed; said on standard error).
    virtual bool failed() const { return false; }
    // Every presented frame, in order; it keeps those that changed (Frame::changed).
    virtual void record(const Frame& frame) = 0;
    // The show ended at `end` (the last frame lasts until then): completes the
    // recording. Later frames are ignored; a second call does nothing.
    virtual void finish(Ticks end) = 0;
    // From a signal handler (async-signal-safe): gives up a recording that
    // would be left unfinished, saying so on standard error.
    virtual void abandon() noexcept {}
};

// Exit statuses of a recording (those of sysexits.h): one that cannot start
// stops the program before the show, one that fails on the way turns a
// successful exit's status into this.
inline constexpr int kRecordRefusedStatus = 73;   // cannot create
inline constexpr int kRecordFailedStatus = 74;    // input/output error

}  // namespace display
