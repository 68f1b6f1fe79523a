// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes from a terminal turned into DOS keys. Checked beyond the sanitizers:
// the keys do not depend on how the bytes are split into reads, and once the
// timeout has passed nothing is left undecided.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "display/terminal/key_decoder.h"

using display::DosKey;
using display::TerminalKeyDecoder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const TerminalKeyDecoder::TimePoint now{};

    TerminalKeyDecoder whole;
    std::vector<DosKey> at_once = whole.feed(data, size, now);

    TerminalKeyDecoder split;
    std::vector<DosKey> bytewise;
    for (std::size_t i = 0; i < size; ++i)
        for (const DosKey& k : split.feed(data + i, 1, now)) bytewise.push_back(k);
    if (at_once != bytewise || whole.deadline() != split.deadline()) std::abort();

    if (const auto due = whole.deadline()) {
        if (*due <= now) std::abort();
        const std::vector<DosKey> decided = whole.expire(*due);
        if (decided.size() > 1 || whole.deadline()) std::abort();
    }
    for (const DosKey& k : at_once)
        if (k.length < 1 || k.length > 2) std::abort();

    // The same bytes again, each after a pause longer than the timeout.
    TerminalKeyDecoder slow;
    auto t = now;
    for (std::size_t i = 0; i < size; ++i) {
        slow.feed(data + i, 1, t);
        t += TerminalKeyDecoder::kEscTimeout * 2;
    }
    return 0;
}
