#pragma once
// LeakSanitizer suppressions for a process that showed a dialog on a display:
// GTK, its toolkit libraries and the fonts keep blocks for the process's life.

constexpr const char* kGtkLeakSuppressions =
    "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\n"
    "leak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\nleak:libharfbuzz.so\nleak:libX11.so\n"
    "leak:libatk\nleak:libdbus\nleak:libepoxy\nleak:libgdk_pixbuf\n";
