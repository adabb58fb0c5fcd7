#pragma once
// The screen selector: before the first level, the player may let the user
// pick the resolution, windowed or full screen, the quality level, the display
// and stereo output ("Graphics" page) and rebind the input axes ("Input"
// page, InputConfiguration.h). The choices become player preferences, which
// start-up then applies.
//
//   if (!ShowScreenSelector())
//       return;   // "Quit": the player ends without loading a level
//
// The player settings decide whether it shows: displayResolutionDialog 1
// always, 2 only with Shift, Control or Alt held or "-show-screen-selector".

#include "Platform/Windows/WinDialog.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"

#include <vector>

constexpr int kScreenSelectorDialogID = 9;
constexpr int kGraphicsPageDialogID = 107;
constexpr int kScreenSelectorPictureControl = 1001;
constexpr int kScreenSelectorTabControl = 1016;
constexpr int kWindowedControl = 1009;
constexpr int kResolutionControl = 1010;
constexpr int kQualityControl = 1011;
constexpr int kStereoControl = 1012;
constexpr int kDisplayControl = 1013;
constexpr const char* kScreenSelectorPictureFile = "ScreenSelector.bmp";
constexpr const char* kStereoPreference = "Screenmanager Stereo 3D";

// False when the user chose "Quit".
bool ShowScreenSelector();
// The selector's procedure, also its pages'.
INT_PTR ScreenSelectorDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The "Graphics" page's combo boxes.
void FillResolutionList(HWND page);
void FillQualityList(HWND page);
void FillDisplayList(HWND page);
// A page of the showing selector (0 "Graphics", 1 "Input"); null when none shows.
HWND GetScreenSelectorPage(int index);
// The resolutions offered (taken from the screen manager at each showing).
std::vector<ScreenManagerInterface::Resolution>& GetScreenSelectorResolutions();
