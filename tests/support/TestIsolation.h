#pragma once

// Every test process runs in folders of its own: HOME, the XDG configuration, data,
// cache, state and runtime folders and TMPDIR point into a fresh temporary root made
// before main (and removed at exit), so that processes run side by side (ctest -j)
// never share a per-user file: the network preferences' key, a browser profile kept
// under the home folder, a temporary file with a fixed name.

// Sets the process up; the first call does the work, later ones do nothing. Linking
// the object already calls it before main; a program whose main comes from a library
// calls it to have the object linked in.
void IsolateTestProcess();

// The root the variables point into; empty before IsolateTestProcess.
const char* IsolatedTestRoot();
