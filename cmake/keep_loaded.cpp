// SPDX-License-Identifier: GPL-3.0-or-later
// Sanitizer builds only: libraries are never unloaded. Memory a host library
// (the OpenGL driver, D-Bus) keeps until exit is then still attributed to it
// at the leak check, where the suppression file names it.
extern "C" int dlclose(void*) { return 0; }
