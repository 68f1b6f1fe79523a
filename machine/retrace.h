// SPDX-License-Identifier: GPL-3.0-or-later
// How the machine answers a program that polls the retrace bit (bit 3 of
// 0x3DA). A read that would see bit 3 as the previous read saw it means the
// program is waiting for the next change: the machine waits with it (moves
// the virtual clock there, or sleeps on the real one). Every change of bit 3
// is seen by some read: when the host kept the program away past a whole
// retrace, the next read still reports it, as a DOS program polling the port
// would have seen it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "machine/timing.h"

namespace machine {

class Machine;

class RetraceReads {
public:
    // The input status register for the program's read now; `entries` counts
    // the program's calls into the machine so far, status reads aside.
    std::uint8_t read(Machine& machine, std::uint64_t entries);

private:
    // How late the host's wake-ups before a retrace start came, over the last
    // 32. The poll before a start begins as early as the sooner half of them
    // came: the others come a little after the start, the rare very late ones
    // are late by less than with a shorter poll, and the polls stay short,
    // wherever the host's delays lie lately.
    class WakeDelays {
    public:
        void add(Ticks late);
        // How long before a retrace start its wait stops sleeping and polls.
        Ticks margin() const;

    private:
        static constexpr std::size_t kKept = 32;
        std::array<Ticks, kKept> seen_{};
        std::size_t next_ = 0, count_ = 0;
    };

    // The program's last read.
    struct StatusRead {
        bool have = false;
        bool retrace = false;
        Ticks at = 0;   // the next read waits for the change that follows this time
    } last_;
    // The latest read that reported the end of a retrace (real clock): when,
    // and the entries by then; cleared by the read after it.
    struct EndRead {
        bool have = false;
        Ticks at = 0;
        std::uint64_t entries = 0;
    } end_read_;
    bool straight_back_ = false;   // after the last retrace end, the next read came at once
    WakeDelays wake_delays_;       // of the sleeps before a retrace start (real clock)
};

}  // namespace machine
