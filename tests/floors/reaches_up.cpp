// SPDX-License-Identifier: GPL-3.0-or-later
// A source of one floor that names a header of a floor it does not link
// (REACHES is that header): it must not compile.
#include REACHES
