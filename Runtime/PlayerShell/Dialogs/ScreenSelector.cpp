/*
 * Runs the modal configuration dialog and turns the state of its controls into player preferences.
 * ShowScreenSelector seeds missing preferences, refreshes the resolution list, loads the picture
 * and then blocks in DialogBoxParamW; ScreenSelectorDialogProc fills the pages on WM_INITDIALOG
 * and calls StoreChoices on "Play!" alone. The pages and the picture live in file-level statics,
 * so one selector can exist at a time. Combo box rows carry no data of their own: a selected index
 * is used directly as an index into the resolutions, quality levels or displays, so those lists
 * must keep their order while the dialog is open.
 */
#include "Runtime/PlayerShell/Dialogs/ScreenSelector.h"

#include "Platform/Windows/WinGdi.h"
#include "Platform/Windows/WinKernel.h"
#include "Runtime/CoreServices/Strings/PathUtility.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDevice.h"
#include "Runtime/PlayerShell/Dialogs/InputConfiguration.h"
#include "Runtime/PlayerShell/Input/RawInput.h"
#include "Runtime/PlayerShell/Screen/ScreenManager.h"
#include "Runtime/PlayerShell/Screen/ScreenManagerWin.h"
#include "Runtime/PlayerShell/Screen/WinDisplaySetup.h"
#include "Runtime/PlatformServices/CommandLine/CommandLine.h"
#include "Runtime/PlatformServices/DataFolder.h"
#include "Runtime/PlatformServices/Dialogs/TabbedDialogPages.h"
#include "Runtime/PlatformServices/PlayerPrefs/PlayerPrefs.h"
#include "Runtime/PlatformServices/Screen/ScreenPreferenceKeys.h"
#include "Runtime/PlatformServices/Shell/ProcessHelpers.h"
#include "Runtime/PlatformServices/Shell/WindowHelpers.h"
#include "Runtime/PlatformServices/Text/WideTextConversion.h"
#include "Runtime/Scene/Settings/PlayerSettings.h"
#include "Runtime/Scene/Settings/QualitySettings.h"

#include <algorithm>

namespace
{
constexpr int kGraphicsPageIndex = 0;
constexpr int kInputPageIndex = 1;

const DialogItemResource kSelectorItems[] = {
    {IDOK, u"Button", u"Play!", 193, 228, 50, 14, 0x50010001, 0},
    {IDCANCEL, u"Button", u"Quit", 252, 228, 50, 14, 0x50010000, 0},
    {-1, u"Button", u"", 7, 3, 295, 108, 0x50000007, 0},
    {kScreenSelectorPictureControl, u"Static", u"", 9, 9, 291, 100, 0x5000020E, 0},
    {kScreenSelectorTabControl, u"SysTabControl32", u"", 7, 115, 295, 106, 0x50010000, 0},
};
// The closing 5 is the length of kSelectorItems, written by hand: adding or removing an item means
// changing it too.
const DialogResource kSelectorDialog = {0x80C800C8, 0, 0, 309, 250, u"ScreenSel", 8, u"MS Shell Dlg",
                                        kSelectorItems, 5};

// Labels share the id -1 because no code looks them up; each control that is filled or read has an
// id of its own. The count in kGraphicsPage must follow this table.
const DialogItemResource kGraphicsItems[] = {
    {-1, u"Static", u"Screen resolution", 7, 9, 56, 8, 0x50020000, 0},
    {kResolutionControl, u"ComboBox", u"", 73, 7, 84, 90, 0x50210003, 0},
    {kWindowedControl, u"Button", u"Windowed", 169, 7, 49, 10, 0x50010003, 0},
    {-1, u"Static", u"Graphics quality", 7, 26, 52, 8, 0x50020000, 0},
    {kQualityControl, u"ComboBox", u"", 73, 25, 84, 76, 0x50210003, 0},
    {-1, u"Static", u"Select monitor", 7, 43, 56, 8, 0x50020000, 0},
    {kDisplayControl, u"ComboBox", u"", 73, 43, 84, 90, 0x50210003, 0},
    {kStereoControl, u"Button", u"Stereo 3D", 169, 20, 48, 10, 0x50010003, 0},
};
const DialogResource kGraphicsPage = {0x40080448, 0, 0, 227, 56, u"", 8, u"MS Shell Dlg", kGraphicsItems, 8};

// Linked into the executable's resources, as the resource compiler would.
struct RegisterSelectorDialogs
{
    // Runs during static initialisation, so both templates are registered before
    // ShowScreenSelector can ask for them. The tables stand above the object in this file and are
    // therefore initialised first.
    RegisterSelectorDialogs()
    {
        RegisterDialogResource(GetModuleHandleW(nullptr), kScreenSelectorDialogID, &kSelectorDialog);
        RegisterDialogResource(GetModuleHandleW(nullptr), kGraphicsPageDialogID, &kGraphicsPage);
    }
} s_RegisterSelectorDialogs;

// Titles and templates pair up by position, and that position must agree with kGraphicsPageIndex
// and kInputPageIndex.
const char* const kPageTitles[] = {"Graphics", "Input"};
// The null ends the list, as Create is not given a page count.
const LPCWSTR kPageTemplates[] = {MAKEINTRESOURCEW(kGraphicsPageDialogID), MAKEINTRESOURCEW(kInputPageDialogID),
                                  nullptr};

// Filled by InitDialog and torn down on either button, before the dialog ends.
TabbedDialogPages s_Pages;
// Owned by ShowScreenSelector, which deletes it after the dialog has closed; null when the file
// could not be loaded.
HBITMAP s_Picture = nullptr;

HWND GraphicsPage()
{
    return TabbedDialogPages::GetPage(&s_Pages, kGraphicsPageIndex);
}

int CurrentQualityLevel()
{
    QualitySettings* quality = GetQualitySettings();
    return quality ? quality->GetQualityLevel() : 0;
}

bool WindowedStereoEnabled()
{
    // The device test comes first, so the capabilities are read only when a device exists.
    return IsGfxDevice() && GetGraphicsCaps().hasStereoscopic3D;
}

bool ShouldShow(const PlayerSettings& settings)
{
    const int mode = settings.GetDisplayResolutionDialog();
    if (mode == 1)
        return true;
    if (mode != 2)
        return false;
    // GetKeyState sets the top bit while a key is down, which makes the result negative; a key
    // that is merely toggled gives 1 and does not count.
    return GetKeyState(static_cast<int>(VK_SHIFT)) < 0 || GetKeyState(static_cast<int>(VK_CONTROL)) < 0 ||
           GetKeyState(static_cast<int>(VK_MENU)) < 0 || HasCommandLineOption("show-screen-selector");
}

void StoreMissingDefault(const char* name, int value)
{
    // Writes only an absent key, so a choice from an earlier run survives.
    if (!PlayerPrefs::HasKey(name))
        PlayerPrefs::SetInt(name, value);
}

// The picture frames the bitmap exactly, centred where the control was.
void ShowPicture(HWND dialog)
{
    if (!s_Picture)
        return;
    SendDlgItemMessageW(dialog, kScreenSelectorPictureControl, STM_SETIMAGE, IMAGE_BITMAP,
                        reinterpret_cast<LPARAM>(s_Picture));
    BITMAP bitmap{};
    if (!GetObjectA(s_Picture, sizeof(bitmap), &bitmap))
        return;
    HWND picture = GetDlgItem(dialog, kScreenSelectorPictureControl);
    RECT rect{};
    if (!GetWindowRect(picture, &rect))
        return;
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    // A 440 x 160 control with a 400 x 150 bitmap has 40 and 10 to spare: it moves 20 right and 5
    // down and shrinks to 400 x 150. A bitmap larger than the control in one direction gives 0
    // there, leaving that side as it was.
    const int spareWidth = std::max(0, width - bitmap.bmWidth), spareHeight = std::max(0, height - bitmap.bmHeight);
    if (spareWidth <= 0 && spareHeight <= 0)
        return;
    POINT corner{rect.left, rect.top};
    // GetWindowRect answers in screen coordinates, while SetWindowPos places a child relative to
    // its parent's client area.
    ScreenToClient(dialog, &corner);
    SetWindowPos(picture, nullptr, corner.x + spareWidth / 2, corner.y + spareHeight / 2, width - spareWidth,
                 height - spareHeight, SWP_NOZORDER);
}

void InitDialog(HWND dialog)
{
    PlayerSettings* settings = GetPlayerSettings();
    // Has to come before any filling below, because the combo boxes, check boxes and input list
    // sit on the pages created here.
    TabbedDialogPages::Create(&s_Pages, GetDlgItem(dialog, kScreenSelectorTabControl), kPageTitles, kPageTemplates, 0,
                              ScreenSelectorDialogProc);
    CenterWindow(dialog);
    SetForegroundWindow(dialog);
    ShowPicture(dialog);

    const EngineString title = (settings ? settings->GetProductName() : EngineString()) + " Configuration";
    WideString wideTitle;
    ConvertUTF8toUTF16(title.c_str(), static_cast<int>(title.size()), wideTitle);
    SetWindowTextW(dialog, wideTitle.c_str());

    const bool fullScreen =
        PlayerPrefs::GetInt(kScreenFullscreenPreference, settings ? settings->GetDefaultIsFullScreen() : 0) != 0;
    HWND page = GraphicsPage();
    FillResolutionList(page);
    FillQualityList(page);
    // Must follow FillQualityList, as a row can be selected only once it exists. A stored level
    // past the last row clears the selection, and StoreChoices then falls back to the current
    // level.
    SendDlgItemMessageW(page, kQualityControl, CB_SETCURSEL,
                        static_cast<WPARAM>(PlayerPrefs::GetInt(kGraphicsQualityPreference, CurrentQualityLevel())), 0);
    FillDisplayList(page);
    // The preference says full screen but the box says windowed, so the value is inverted here and
    // again in StoreChoices.
    SendDlgItemMessageW(page, kWindowedControl, BM_SETCHECK, fullScreen ? BST_UNCHECKED : BST_CHECKED, 0);

    const bool stereo = PlayerPrefs::GetInt(kStereoPreference, 1) != 0;
    if (WindowedStereoEnabled() && settings && settings->GetStereoscopic3D())
        SendDlgItemMessageW(page, kStereoControl, BM_SETCHECK, stereo ? BST_CHECKED : BST_UNCHECKED, 0);
    else
        ShowWindow(GetDlgItem(page, kStereoControl), SW_HIDE);

    InitializeInput(dialog);
    FillInputList(TabbedDialogPages::GetPageItem(&s_Pages, kInputPageIndex, kInputListControl));
}

// Reads the choices straight from the page's controls, so it must run while the pages still exist.
void StoreChoices()
{
    HWND page = GraphicsPage();
    const std::vector<ScreenManagerInterface::Resolution>& resolutions = GetScreenSelectorResolutions();
    const LRESULT resolution = SendDlgItemMessageW(page, kResolutionControl, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives -1 when nothing is selected, for example with an empty list; the stored
    // width and height then stay as they were.
    if (resolution >= 0 && resolution < static_cast<LRESULT>(resolutions.size()))
    {
        PlayerPrefs::SetInt(kScreenWidthPreference, resolutions[static_cast<size_t>(resolution)].width);
        PlayerPrefs::SetInt(kScreenHeightPreference, resolutions[static_cast<size_t>(resolution)].height);
    }
    QualitySettings* quality = GetQualitySettings();
    LRESULT level = SendDlgItemMessageW(page, kQualityControl, CB_GETCURSEL, 0, 0);
    // Without quality settings the level count is 0, so any selection is rejected and level 0 is
    // stored.
    if (level < 0 || level >= (quality ? quality->GetLevelCount() : 0))
        level = CurrentQualityLevel();
    PlayerPrefs::SetInt(kGraphicsQualityPreference, static_cast<int>(level));
    PlayerPrefs::SetInt(kScreenFullscreenPreference,
                        SendDlgItemMessageW(page, kWindowedControl, BM_GETCHECK, 0, 0) == BST_CHECKED ? 0 : 1);
    // Without stereo support the stored preference is left alone instead of being overwritten from
    // a hidden box.
    if (WindowedStereoEnabled())
        PlayerPrefs::SetInt(kStereoPreference,
                            SendDlgItemMessageW(page, kStereoControl, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0);
    const LRESULT display = SendDlgItemMessageW(page, kDisplayControl, CB_GETCURSEL, 0, 0);
    if (display != CB_ERR)
        PlayerPrefs::SetInt(kSelectMonitorPreference, static_cast<int>(display));
}
} // namespace

HWND GetScreenSelectorPage(int index)
{
    return TabbedDialogPages::GetPage(&s_Pages, index);
}

std::vector<ScreenManagerInterface::Resolution>& GetScreenSelectorResolutions()
{
    // Callers share this one vector by reference. Replacing its contents while the dialog is open
    // would make the combo box rows point at the wrong sizes.
    static std::vector<ScreenManagerInterface::Resolution> s_Resolutions;
    return s_Resolutions;
}

void FillResolutionList(HWND page)
{
    const std::vector<ScreenManagerInterface::Resolution>& resolutions = GetScreenSelectorResolutions();
    for (const ScreenManagerInterface::Resolution& resolution : resolutions)
    {
        // A portrait mode such as 1080 x 1920 reads "1080 x 1920 (rotated)".
        const EngineString text = Format("%i x %i%s", resolution.width, resolution.height,
                                         resolution.width < resolution.height ? " (rotated)" : "");
        WideString wide;
        ConvertUTF8toUTF16(text.c_str(), static_cast<int>(text.size()), wide);
        SendDlgItemMessageW(page, kResolutionControl, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    }
    PlayerSettings* settings = GetPlayerSettings();
    const int width = PlayerPrefs::GetInt(kScreenWidthPreference, settings ? settings->GetDefaultScreenWidth() : 0);
    const int height = PlayerPrefs::GetInt(kScreenHeightPreference, settings ? settings->GetDefaultScreenHeight() : 0);
    // The stored size need not be in the list, since it may come from another display or from the
    // defaults; the closest entry's index doubles as the row because rows were added in vector
    // order.
    SendDlgItemMessageW(page, kResolutionControl, CB_SETCURSEL,
                        static_cast<WPARAM>(FindClosestResolution(resolutions, width, height)), 0);
}

void FillQualityList(HWND page)
{
    QualitySettings* quality = GetQualitySettings();
    if (!quality)
        return;
    // Only adds the rows; InitDialog makes the selection afterwards.
    for (const EngineString& name : quality->GetNames())
    {
        WideString wide;
        ConvertUTF8toUTF16(name.c_str(), static_cast<int>(name.size()), wide);
        SendDlgItemMessageW(page, kQualityControl, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    }
}

void FillDisplayList(HWND page)
{
    const int count = GetDisplayCount();
    for (int i = 0; i < count; ++i)
    {
        // Three displays read "Display 1 (Left)", "Display 2" and "Display 3 (Right)"; a single
        // display gets no suffix, as it fails both tests.
        const char* suffix = (i == 0 && count >= 2) ? " (Left)" : (i == count - 1 && i != 0) ? " (Right)" : "";
        EngineString text = Format("Display %i%s", i + 1, suffix);
        if (text.size() > 99)
            text.resize(99);
        WideString wide;
        ConvertUTF8toUTF16(text.c_str(), static_cast<int>(text.size()), wide);
        SendDlgItemMessageW(page, kDisplayControl, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    }
    PlayerCommandLineSettings& commandLine = GetPlayerCommandLineSettings();
    // An index from the command line wins over the stored one; a negative index means none was
    // given.
    int selected = commandLine.monitorIndex >= 0 ? commandLine.monitorIndex
                                                 : PlayerPrefs::GetInt(kSelectMonitorPreference, 0);
    // A stored 2 with only two displays left becomes 1. With no displays the result is -1, which
    // selects nothing, and StoreChoices then keeps the stored monitor.
    selected = std::min(std::max(selected, 0), count - 1);
    SendDlgItemMessageW(page, kDisplayControl, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
    // The box is disabled, not hidden or emptied, so its selection can still be read and stored.
    PlayerSettings* settings = GetPlayerSettings();
    // Exclusive full screen on Direct3D 9 picks its adapter, not a display.
    if (IsGfxDevice() && GetGfxDevice().GetRenderer() == kGfxRendererD3D9 && settings &&
        settings->GetD3D9FullscreenMode() == 0)
        EnableWindow(GetDlgItem(page, kDisplayControl), FALSE);
    // The command-line index is used up here, so a later call starts from the stored preference.
    commandLine.monitorIndex = -1;
}

INT_PTR ScreenSelectorDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_INITDIALOG:
        InitDialog(dialog);
        return TRUE;
    case WM_COMMAND:
    {
        // Escape and the title bar's close button also arrive as IDCANCEL, so they count as
        // "Quit".
        const int command = LOWORD(wParam);
        if (command == IDOK)
        {
            // The order matters: the choices are read from the pages, which Destroy removes.
            StoreChoices();
            TabbedDialogPages::Destroy(&s_Pages);
            // This procedure also serves the pages, so the window at hand may be a child;
            // EndDialog needs the top-level dialog that DialogBoxParamW created.
            EndDialog(GetAncestor(dialog, GA_ROOT), IDOK);
        }
        else if (command == IDCANCEL)
        {
            TabbedDialogPages::Destroy(&s_Pages);
            EndDialog(GetAncestor(dialog, GA_ROOT), IDCANCEL);
        }
        return TRUE;
    }
    case WM_NOTIFY:
    {
        const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
        if (!header)
            return FALSE;
        if (header->idFrom == kScreenSelectorTabControl)
            return TabbedDialogPages::OnNotify(header);
        if (header->idFrom == kInputListControl && header->code == NM_DBLCLK)
        {
            // The larger structure may be read only after the test above, since other
            // notifications carry a different one behind the same header.
            const NMITEMACTIVATE* activate = reinterpret_cast<const NMITEMACTIVATE*>(lParam);
            // A double-click on another column, such as the axis name, falls through and is
            // reported as not handled.
            if (activate->iSubItem == kInputPrimaryColumn || activate->iSubItem == kInputSecondaryColumn)
            {
                OnInputCellActivated(dialog, header->hwndFrom, activate->iItem,
                                     activate->iSubItem == kInputSecondaryColumn);
                return TRUE;
            }
        }
        return FALSE;
    }
    default: return FALSE;
    }
}

bool ShowScreenSelector()
{
    PlayerSettings* settings = GetPlayerSettings();
    // Not showing counts as success, so the caller carries on with the stored preferences.
    if (!settings || !ShouldShow(*settings))
        return true;
    // Seeded before the dialog opens, so these keys exist afterwards even when the user quits.
    StoreMissingDefault(kScreenWidthPreference, settings->GetDefaultScreenWidth());
    StoreMissingDefault(kScreenHeightPreference, settings->GetDefaultScreenHeight());
    StoreMissingDefault(kScreenFullscreenPreference, settings->GetDefaultIsFullScreen() ? 1 : 0);
    StoreMissingDefault(kGraphicsQualityPreference, CurrentQualityLevel());
    StoreMissingDefault(kSelectMonitorPreference, GetDefaultDisplayIndex());
    LoadInputPrefs();
    // Without a screen manager the list is empty, and the stored size passes through the dialog
    // unchanged.
    GetScreenSelectorResolutions() =
        IsScreenManager() ? GetScreenManager().GetResolutions(0) : std::vector<ScreenManagerInterface::Resolution>();
    const EngineString picture = JoinPath(GetDataFolder(), kScreenSelectorPictureFile);
    s_Picture = static_cast<HBITMAP>(LoadImageA(GetAppInstance(), picture.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    const INT_PTR result = DialogBoxParamW(GetAppInstance(), MAKEINTRESOURCEW(kScreenSelectorDialogID), nullptr,
                                           ScreenSelectorDialogProc, 0);
    // A static control does not own a bitmap given to it with STM_SETIMAGE, so it is released
    // here, once the modal call has returned and nothing draws it any more.
    if (s_Picture)
        DeleteObject(s_Picture);
    s_Picture = nullptr;
    // A dialog that could not be created returns -1, which is not IDCANCEL, so start-up continues
    // as if "Play!" had been pressed.
    return result != IDCANCEL;
}
