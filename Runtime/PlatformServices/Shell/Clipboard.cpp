/*
 * Copies text to and from the Windows clipboard, converting between the engine's UTF-8 and the
 * clipboard's UTF-16. Both directions open the clipboard, work on a global memory block and close
 * it again; who owns that block differs between them.
 */
#include "Runtime/PlatformServices/Shell/Clipboard.h"

#include "Platform/Windows/WinUser.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/PlatformServices/Text/WideTextConversion.h"

void SetClipboardText(const EngineString& text)
{
    if (!OpenClipboard(nullptr))
        return;
    EmptyClipboard();
    // UTF-16 never needs more units than UTF-8 has bytes, plus the terminator.
    const size_t bytes = text.size();
    // SetClipboardData needs a moveable block. Two bytes of UTF-8 that encode one accented letter
    // reserve 2 * 2 + 2 = 6 bytes, of which the unit and its terminator use 4.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 2 * bytes + 2);
    if (block)
    {
        char16_t* units = static_cast<char16_t*>(GlobalLock(block));
        UTF8ToWideBuffer(text.c_str(), units, static_cast<int>(bytes + 1));
        GlobalUnlock(block);
        // On success the system owns the block and it must not be freed here; it stays ours only
        // when the call fails.
        if (!SetClipboardData(CF_UNICODETEXT, block))
            GlobalFree(block);
    }
    CloseClipboard();
}

EngineString GetClipboardText()
{
    EngineString text;
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(nullptr))
        return text;
    HANDLE block = GetClipboardData(CF_UNICODETEXT);
    if (block)
    {
        // This block belongs to the clipboard: it is unlocked but never freed, and its text is
        // copied out before CloseClipboard.
        const char16_t* units = static_cast<const char16_t*>(GlobalLock(block));
        if (units)
        {
            // The block need not be terminated by whoever put it there: stop at its end.
            const size_t capacity = GlobalSize(block) / sizeof(char16_t);
            size_t length = 0;
            while (length < capacity && units[length])
                ++length;
            ConvertUTF16ToCodePage(units, static_cast<int>(length), text, kCodePageUTF8);
            GlobalUnlock(block);
        }
    }
    CloseClipboard();
    return text;
}
