#pragma once
// Reads the player shell's own options at start-up: batch mode, the screen
// overrides (PlayerCommandLineSettings), the graphics options, the dialog and
// single-instance options and the cleaned log. Every subsystem reads its own
// options through CommandLine.h afterwards.

// argv is the process's argument vector as main received it (element 0 the
// program path); it must stay valid for the life of the process. False only
// when "-single-instance" is given and another instance runs (it has been
// brought to the front): the player then ends at once, silently.
bool ParseCommandLine(int argc, const char* const* argv);
