// The player's entry point: everything happens in PlayerMain.

#include "Platform/Windows/WinKernel.h"
#include "Runtime/PlayerShell/Startup/PlayerMain.h"

namespace
{
// The window appears as the desktop would show a newly started program.
constexpr int kShowDefault = 10;
} // namespace

int main(int argc, char** argv)
{
    return PlayerMain(GetModuleHandleW(nullptr), argc, argv, kShowDefault);
}
