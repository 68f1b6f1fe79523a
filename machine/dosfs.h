// SPDX-License-Identifier: GPL-3.0-or-later
// Internal side of the DOS file service.
#pragma once

namespace machine {

// Removes the work files of streams opened for writing and not yet closed: the
// files they were to replace stay as they were. Runs at shutdown.
void discard_pending_replacements();

}  // namespace machine
