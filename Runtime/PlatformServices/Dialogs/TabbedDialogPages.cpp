/*
 * Creates one child dialog per template behind a tab control and swaps their visibility as the
 * selection changes. Create ties the pages object to the tab control through the window's user
 * data, and OnNotify recovers it from there when the control reports a change. All pages share one
 * window procedure, which forwards to the procedure of the object in s_Current, so Create and
 * OnNotify both update that pointer.
 */
#include "Runtime/PlatformServices/Dialogs/TabbedDialogPages.h"

#include "Runtime/PlatformServices/Shell/ProcessHelpers.h"

namespace
{
TabbedDialogPages* s_Current = nullptr;
} // namespace

bool TabbedDialogPages::Create(TabbedDialogPages* pages, HWND tabControl, const char* const* titles,
                               const LPCWSTR* templates, int initialIndex, DLGPROC pageProcedure)
{
    if (!pages || !IsWindow(tabControl) || !templates)
        return false;
    SetWindowLongPtrW(tabControl, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pages));
    s_Current = pages;
    pages->m_TabControl = tabControl;
    pages->m_Titles = titles;
    pages->m_Templates = templates;
    pages->m_PageProcedure = pageProcedure;
    // The templates end with a null entry. The titles are not counted, so a non-null array needs
    // at least as many entries.
    int count = 0;
    while (templates[count])
        ++count;
    // Slots are sized up front so that page and tab indices agree even when a page cannot be
    // created.
    pages->m_Pages.assign(static_cast<size_t>(count), nullptr);

    HWND parent = GetParent(tabControl);
    for (int i = 0; i < count; ++i)
    {
        TCITEMA item{};
        item.mask = TCIF_TEXT | TCIF_IMAGE;
        item.iImage = -1;
        item.pszText = const_cast<char*>(titles && titles[i] ? titles[i] : "");
        SendMessageW(tabControl, TCM_INSERTITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        // Messages other than WM_INITDIALOG may reach the page procedure during this call, while
        // the page's slot is still null.
        HWND page = CreateDialogParamW(GetAppInstance(), templates[i], parent, SharedPageProc, 0);
        pages->m_Pages[static_cast<size_t>(i)] = page;
        if (!page)
            continue;
        RECT control, firstTab{}, client{};
        GetWindowRect(tabControl, &control);
        POINT corners[2] = {{control.left, control.top}, {control.right, control.bottom}};
        // GetWindowRect gives screen coordinates, but a child window is positioned in its parent's
        // client coordinates.
        ScreenToClient(parent, &corners[0]);
        ScreenToClient(parent, &corners[1]);
        // Tab 0 has been inserted by now, so it can be measured, even on the first pass.
        SendMessageW(tabControl, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&firstTab));
        GetClientRect(page, &client);
        const RECT placed =
            PlacePage(RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y},
                      static_cast<DWORD>(GetWindowLongPtrW(tabControl, GWL_STYLE)), firstTab, client.right, client.bottom);
        // A null second argument is HWND_TOP, which raises the page above the tab control, its
        // sibling.
        SetWindowPos(page, nullptr, placed.left, placed.top, placed.right - placed.left, placed.bottom - placed.top, 0);
    }
    // TCM_SETCURSEL sends no TCN_SELCHANGE, so the first page has to be shown by hand below. An
    // initial index out of range shows no page, yet Create still succeeds.
    SendMessageW(tabControl, TCM_SETCURSEL, static_cast<WPARAM>(initialIndex), 0);
    pages->m_CurrentIndex = initialIndex;
    pages->m_CurrentPage = initialIndex >= 0 && initialIndex < count ? pages->m_Pages[static_cast<size_t>(initialIndex)]
                                                                      : nullptr;
    if (pages->m_CurrentPage)
        ShowWindow(pages->m_CurrentPage, SW_SHOW);
    return true;
}

// Centres the page in the area the tabs leave free. For a control of 300 by 200 at the origin with
// tabs 20 high on top, the area starts at (4, 26) and measures 288 by 164; a page of 200 by 100
// then lands at x = 4 + 44 = 48 and y = 26 + 32 = 58.
RECT TabbedDialogPages::PlacePage(const RECT& control, DWORD style, const RECT& firstTab, int pageWidth,
                                  int pageHeight)
{
    const int width = control.right - control.left, height = control.bottom - control.top;
    const int tabWidth = firstTab.right - firstTab.left, tabHeight = firstTab.bottom - firstTab.top;
    // TCS_RIGHT has the same bit as TCS_BOTTOM, so both flags together mean tabs on the right
    // edge.
    const bool bottom = (style & TCS_BOTTOM) != 0, vertical = (style & TCS_VERTICAL) != 0;
    // The display area: left, top, width, height.
    int left = control.left + 4, top = control.top + 6, areaWidth = width - 12, areaHeight = height - 12;
    if (!bottom && !vertical)
    {
        top = control.top + tabHeight + 6;
        areaHeight = height - tabHeight - 16;
    }
    else if (bottom && !vertical)
        areaHeight = height - tabHeight - 16;
    else if (vertical && !bottom)
    {
        left = control.left + tabWidth + 4;
        areaWidth = width - tabWidth - 12;
    }
    else
        areaWidth = width - tabWidth - 12;
    // A page larger than the area is not shrunk: it starts at the area's left or top edge and runs
    // past the far one.
    const int x = pageWidth < areaWidth ? left + (areaWidth - pageWidth) / 2 : left;
    const int y = pageHeight < areaHeight ? top + (areaHeight - pageHeight) / 2 : top;
    return RECT{x, y, x + pageWidth, y + pageHeight};
}

INT_PTR TabbedDialogPages::OnNotify(const NMHDR* header)
{
    if (!header)
        return 0;
    // The sender's user data is taken to be a pages object or null, so pass only notifications
    // from tab controls that meet this.
    auto* pages = reinterpret_cast<TabbedDialogPages*>(GetWindowLongPtrW(header->hwndFrom, GWLP_USERDATA));
    // Any notification switches the current object, not just a selection change.
    if (pages)
        s_Current = pages;
    if (header->code != TCN_SELCHANGE || !pages)
        return 0;
    pages->ShowSelectedPage();
    return 1;
}

void TabbedDialogPages::ShowSelectedPage()
{
    // The answer is -1 when no tab is selected; the range check below then leaves no page shown.
    const int index = static_cast<int>(SendMessageW(m_TabControl, TCM_GETCURSEL, 0, 0));
    if (m_CurrentPage)
        ShowWindow(m_CurrentPage, SW_HIDE);
    m_CurrentIndex = index;
    m_CurrentPage = index >= 0 && index < static_cast<int>(m_Pages.size()) ? m_Pages[static_cast<size_t>(index)]
                                                                           : nullptr;
    if (m_CurrentPage)
        ShowWindow(m_CurrentPage, SW_SHOWNORMAL);
}

// Destroys the page windows but not the pages object, which stays the caller's.
void TabbedDialogPages::Destroy(TabbedDialogPages* pages)
{
    if (!pages)
        return;
    for (HWND page : pages->m_Pages)
        if (page)
            DestroyWindow(page);
    pages->m_Pages.clear();
    pages->m_CurrentPage = nullptr;
    // Cleared after the windows are gone, so that their closing messages still reach the page
    // procedure. Another object that is current stays so.
    if (s_Current == pages)
        s_Current = nullptr;
}

HWND TabbedDialogPages::GetPage(TabbedDialogPages* pages, int pageIndex)
{
    if (!pages || pageIndex < 0 || pageIndex >= static_cast<int>(pages->m_Pages.size()))
        return nullptr;
    return pages->m_Pages[static_cast<size_t>(pageIndex)];
}

HWND TabbedDialogPages::GetPageItem(TabbedDialogPages* pages, int pageIndex, int controlID)
{
    HWND page = GetPage(pages, pageIndex);
    return page ? GetDlgItem(page, controlID) : nullptr;
}

// Routes by s_Current and not by the page's handle. FALSE leaves the message to the default dialog
// handling.
INT_PTR TabbedDialogPages::SharedPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The pages object is still being built when its pages are initialised.
    if (message == WM_INITDIALOG || !s_Current || !s_Current->m_PageProcedure)
        return FALSE;
    return s_Current->m_PageProcedure(page, message, wParam, lParam);
}
