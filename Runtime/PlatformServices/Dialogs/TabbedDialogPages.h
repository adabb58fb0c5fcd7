#pragma once
// Child dialog pages behind the tabs of a dialog's tab control: one page per
// template, the selected tab's page shown over the control's display area.
//
//   static TabbedDialogPages s_Pages;
//   const char* titles[] = {"Graphics", "Input"};
//   LPCWSTR templates[] = {MAKEINTRESOURCEW(107), MAKEINTRESOURCEW(108), nullptr};
//   TabbedDialogPages::Create(&s_Pages, GetDlgItem(dialog, 1016), titles, templates, 0, PageProc);
//   ... WM_NOTIFY from the tab control: return TabbedDialogPages::OnNotify(header);
//   TabbedDialogPages::Destroy(&s_Pages);   // before the dialog ends
//
// The pages' messages go to the page procedure of the pages object used last
// (one tabbed dialog at a time, main thread only); their WM_INITDIALOG goes
// nowhere. The desktop has no theme library, so pages are not themed.

#include "Platform/Windows/WinDialog.h"

#include <vector>

class TabbedDialogPages
{
public:
    // Builds every page (from the executable's templates, inside the tab
    // control's parent), inserts the tabs and shows the initial page. False
    // when the tab control is no window; a page that cannot be made stays null.
    static bool Create(TabbedDialogPages* pages, HWND tabControl, const char* const* titles,
                       const LPCWSTR* templates, int initialIndex, DLGPROC pageProcedure);
    // Makes the notifying tab control's pages current; TCN_SELCHANGE shows the
    // selected tab's page and answers 1, anything else 0.
    static INT_PTR OnNotify(const NMHDR* header);
    static void Destroy(TabbedDialogPages* pages);
    static HWND GetPageItem(TabbedDialogPages* pages, int pageIndex, int controlID);
    static HWND GetPage(TabbedDialogPages* pages, int pageIndex);

    // The page rectangle (in the tab control's parent) that the display area
    // of a tab control gives a page of the given size. Exposed for the tests.
    static RECT PlacePage(const RECT& control, DWORD style, const RECT& firstTab, int pageWidth, int pageHeight);

private:
    static INT_PTR SharedPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
    void ShowSelectedPage();

    HWND m_TabControl = nullptr;
    HWND m_CurrentPage = nullptr;
    int m_CurrentIndex = 0;
    std::vector<HWND> m_Pages;
    const char* const* m_Titles = nullptr;
    const LPCWSTR* m_Templates = nullptr;
    DLGPROC m_PageProcedure = nullptr;
};
