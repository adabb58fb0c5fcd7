/*
 * Builds the text for an error code or a caller's template and hands it over as narrow or wide
 * characters. Both FormatMessage entry points call BuildMessage, which picks the template and
 * passes it to FormatText, which expands the % escapes and sends each numbered insert through
 * FormatInsert. All of this work is done on one UTF-8 std::string, whatever the width of the
 * caller's text; the wide entry point converts to UTF-16 only at the end. Failures travel up as
 * false with the last error already set, and the entry points turn them into a return of 0.
 */
#include "Platform/Windows/Kernel/PosixFiles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// One row of the table below; text is a string literal, so FindSystemMessage can return the
// pointer without any ownership passing.
struct SystemMessage
{
    DWORD code;
    const char* text;
};

// The texts of the error codes this layer reports, ending in CR LF as the system's do.
const SystemMessage kSystemMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file: too many files are open.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory is available to process this command.\r\n"},
    {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive.\r\n"},
    {ERROR_NO_MORE_FILES, "There are no more files.\r\n"},
    {ERROR_WRITE_PROTECT, "The media is write protected.\r\n"},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning.\r\n"},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process.\r\n"},
    {ERROR_HANDLE_EOF, "Reached the end of the file.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_FILE_EXISTS, "The file exists.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_DISK_FULL, "There is not enough space on the disk.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {ERROR_NEGATIVE_SEEK, "An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty.\r\n"},
    {ERROR_NOT_LOCKED, "The segment is already unlocked.\r\n"},
    {ERROR_BUSY, "The requested resource is in use.\r\n"},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long.\r\n"},
    {ERROR_MORE_DATA, "More data is available.\r\n"},
    {ERROR_DIRECTORY, "The directory name is invalid.\r\n"},
    {ERROR_TOO_MANY_POSTS, "Too many posts were made to a semaphore.\r\n"},
    {ERROR_MR_MID_NOT_FOUND, "The system cannot find message text for the message number.\r\n"},
    {ERROR_NO_UNICODE_TRANSLATION, "No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
    {126, "The specified module could not be found.\r\n"},
    {127, "The specified procedure could not be found.\r\n"},
    {1400, "Invalid window handle.\r\n"},
    {1406, "Cannot create a top-level child window.\r\n"},
    {1407, "Cannot find window class.\r\n"},
    {1408, "Invalid window; it belongs to other thread.\r\n"},
    {1410, "Class already exists.\r\n"},
    {1411, "Class does not exist.\r\n"},
    {1412, "Class still has open windows.\r\n"},
    {1413, "Invalid index.\r\n"},
    {1418, "Thread does not have a clipboard open.\r\n"},
    {1460, "This operation returned because the timeout period expired.\r\n"},
    {2000, "The pixel format is invalid.\r\n"},
    {ERROR_CANT_RESOLVE_FILENAME, "The name of the file cannot be resolved by the system.\r\n"},
};

// Scans the table from the top, so if a code were listed twice the first row would win. Null means
// the code is not listed, which BuildMessage reports as ERROR_MR_MID_NOT_FOUND.
const char* FindSystemMessage(DWORD code)
{
    for (const SystemMessage& message : kSystemMessages)
        if (message.code == code)
            return message.text;
    return nullptr;
}

// Gives access by insert number to either form of argument the caller may pass.
struct Arguments
{
    // With isArray set this does not point to a va_list at all but to the first element of an
    // array of DWORD_PTR, and Get casts it back. The flag must therefore match what the caller
    // passed.
    va_list* list;
    bool isArray;

    // The insert's slot: every argument takes one pointer-sized slot.
    DWORD_PTR Get(int number) const
    {
        // Inserts count from 1 and the array from 0, so %1 reads element 0.
        if (isArray)
            return reinterpret_cast<const DWORD_PTR*>(list)[number - 1];
        va_list copy;
        // A va_list can only be read forwards, and inserts may come in any order or repeat, as in
        // "%2 %1 %1". Each lookup therefore walks a fresh copy and leaves the caller's list where
        // it was.
        va_copy(copy, *list);
        DWORD_PTR value = 0;
        // Reads and drops the arguments before the wanted one: for %3 it reads three slots and
        // keeps the third.
        for (int i = 0; i < number; ++i)
            value = va_arg(copy, DWORD_PTR);
        va_end(copy);
        return value;
    }
};

// Appends UTF-16 text to a UTF-8 string. Null text becomes "(null)", while empty text or a failed
// conversion appends nothing.
void AppendWide(std::string& out, const WCHAR* text)
{
    if (!text)
    {
        out += "(null)";
        return;
    }
    // The length of -1 makes the count include the terminator, so empty text needs 1 and a failure
    // gives 0; the test below catches both.
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 1)
        return;
    const size_t start = out.size();
    // The conversion writes its terminator too, so the string grows by the full count and is cut
    // by one afterwards. For "ab" needed is 3: the string grows by 3 and ends up 2 longer.
    out.resize(start + static_cast<size_t>(needed));
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[start], needed, nullptr, nullptr);
    out.resize(start + static_cast<size_t>(needed) - 1);
}

// Formats one insert with its printf conversion (spec without the "%"); false for one not supported.
bool FormatInsert(std::string& out, const std::string& spec, DWORD_PTR value, bool wideText)
{
    // The spec is split from left to right into flags, width with precision, length prefix and
    // conversion. "08lX" gives "0", "8", "l" and 'X'.
    size_t i = 0;
    std::string flags;
    while (i < spec.size() && std::strchr("-+ #0", spec[i]))
        flags.push_back(spec[i++]);
    std::string widthAndPrecision;
    while (i < spec.size() && ((spec[i] >= '0' && spec[i] <= '9') || spec[i] == '.'))
        widthAndPrecision.push_back(spec[i++]);
    // Length: h 16 bits; none, l and I32 32 bits (Windows' long); ll, I64 and I 64 bits; w wide text.
    int bits = 32;
    // At most one of these is set, as the chain below takes a single prefix. They override the
    // text width that the conversion letter would otherwise choose.
    bool wideModifier = false, narrowModifier = false;
    const std::string rest = spec.substr(i);
    size_t conversionAt = 0;
    // Longer prefixes must be tested before their shorter forms. If "I" came before "I64", the
    // spec "I64d" would leave "64d" as its conversion and be refused.
    if (rest.rfind("I64", 0) == 0) { bits = 64; conversionAt = 3; }
    else if (rest.rfind("I32", 0) == 0) { bits = 32; conversionAt = 3; }
    else if (rest.rfind("ll", 0) == 0) { bits = 64; conversionAt = 2; }
    else if (rest.rfind("hh", 0) == 0) { bits = 8; conversionAt = 2; narrowModifier = true; }
    else if (!rest.empty() && rest[0] == 'I') { bits = 64; conversionAt = 1; }
    else if (!rest.empty() && rest[0] == 'h') { bits = 16; conversionAt = 1; narrowModifier = true; }
    else if (!rest.empty() && (rest[0] == 'l' || rest[0] == 'w')) { bits = 32; conversionAt = 1; wideModifier = true; }
    // Exactly one character must remain after the prefix. This refuses an empty spec, trailing
    // characters and a "*" width: "*d" leaves two characters where one is expected.
    if (rest.size() != conversionAt + 1)
        return false;
    const char conversion = rest[conversionAt];
    // The length prefix is left out on purpose: the integer cases add "ll" themselves after
    // cutting the value to its size, because the C library's own long need not be 32 bits wide.
    const std::string prefix = "%" + flags + widthAndPrecision;
    char buffer[128];
    switch (conversion)
    {
    case 's':
    case 'S':
    {
        // Lower-case s means text of the calling function's own width and S the other one: wide
        // for %1!s! in FormatMessageW, narrow in FormatMessageA. The h, l and w prefixes then
        // decide regardless of the caller.
        bool wide = (conversion == 's') == wideText;
        if (wideModifier)
            wide = true;
        if (narrowModifier)
            wide = false;
        std::string text;
        if (wide)
            AppendWide(text, reinterpret_cast<const WCHAR*>(value));
        else
            text = value ? reinterpret_cast<const char*>(value) : "(null)";
        const std::string format = prefix + "s";
        // The first call only measures, so text of any length fits without a fixed buffer.
        const int needed = std::snprintf(nullptr, 0, format.c_str(), text.c_str());
        if (needed < 0)
            return false;
        const size_t start = out.size();
        // snprintf also writes a terminator, so one extra character is reserved here and cut off
        // again below.
        out.resize(start + static_cast<size_t>(needed) + 1);
        std::snprintf(&out[start], static_cast<size_t>(needed) + 1, format.c_str(), text.c_str());
        out.resize(start + static_cast<size_t>(needed));
        return true;
    }
    case 'c':
    case 'C':
    {
        // Only the low 16 bits count, as one UTF-16 unit followed by a terminator, so that
        // AppendWide can convert it like a string. A zero unit is an empty string there and adds
        // nothing.
        const WCHAR character[2] = {static_cast<WCHAR>(value & 0xFFFF), 0};
        std::string text;
        if (((conversion == 'c') == wideText || wideModifier) && !narrowModifier)
            AppendWide(text, character);
        else
            text.push_back(static_cast<char>(value));
        out += text;
        return true;
    }
    case 'd':
    case 'i':
    {
        // The slot is wider than most arguments, and its upper bits may not belong to the value.
        // Casting to the argument's size first and then widening restores the sign: 0xFFFF prints
        // as -1 with "hd" but as 65535 with "d".
        long long signedValue = bits == 64 ? static_cast<long long>(value)
                                : bits == 16 ? static_cast<short>(value)
                                : bits == 8  ? static_cast<signed char>(value)
                                             : static_cast<int>(value);
        std::snprintf(buffer, sizeof(buffer), (prefix + "lld").c_str(), signedValue);
        out += buffer;
        return true;
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o':
    {
        // The same cut, widened with zeros instead of the sign: a slot with all 64 bits set prints
        // as 4294967295 with "u" and as 255 with "hhu".
        unsigned long long unsignedValue = bits == 64 ? static_cast<unsigned long long>(value)
                                           : bits == 16 ? static_cast<unsigned short>(value)
                                           : bits == 8  ? static_cast<unsigned char>(value)
                                                        : static_cast<unsigned int>(value);
        std::snprintf(buffer, sizeof(buffer), (prefix + "ll" + conversion).c_str(), unsignedValue);
        out += buffer;
        return true;
    }
    case 'p':
        // Pointers have a fixed form that ignores flags and width: 0x1234 prints as
        // 0000000000001234.
        std::snprintf(buffer, sizeof(buffer), "%016llX", static_cast<unsigned long long>(value));
        out += buffer;
        return true;
    default:
        return false;  // floating point is not supported by the system either
    }
}

// Formats source (UTF-8) into out; false with the last error set on failure.
bool FormatText(DWORD flags, const char* source, const Arguments* arguments, bool wideText, std::string& out)
{
    const bool ignoreInserts = (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0;
    // The width takes effect only when all bits of the mask are set; with any other value the
    // text's line breaks are kept.
    const bool maxWidth = (flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) == FORMAT_MESSAGE_MAX_WIDTH_MASK;
    // The loop has no step of its own: every branch must move p past what it has consumed.
    // Scanning byte by byte works on UTF-8, since no byte of a multi-byte character equals '%', CR
    // or LF.
    for (const char* p = source; *p;)
    {
        if (*p != '%')
        {
            if (maxWidth && (*p == '\r' || *p == '\n'))
            {
                // Only %n breaks lines at this width; the text's own breaks become spaces.
                if (*p == '\r' && p[1] == '\n')
                    ++p;
                out.push_back(' ');
                ++p;
                continue;
            }
            out.push_back(*p++);
            continue;
        }
        // Remembers where the escape starts, so that an ignored insert can be copied out whole,
        // with its !spec! part.
        const char* escape = p++;
        const char next = *p;
        // A lone % at the very end is dropped, and the message still succeeds.
        if (next == '\0')
            break;
        if (next >= '1' && next <= '9')
        {
            int number = next - '0';
            ++p;
            // An insert number has at most two digits: "%12" is insert 12, while "%123" is insert
            // 12 followed by the text "3".
            if (*p >= '0' && *p <= '9')
                number = number * 10 + (*p++ - '0');
            // An insert without a !spec! part is formatted as a string.
            std::string spec = "s";
            if (*p == '!')
            {
                const char* end = std::strchr(p + 1, '!');
                if (!end)
                {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return false;
                }
                // Takes the text between the exclamation marks; for "%1!08lX!" the spec is "08lX",
                // and p continues after the second mark.
                spec.assign(p + 1, end);
                p = end + 1;
            }
            if (ignoreInserts)
            {
                out.append(escape, p);
                continue;
            }
            // An insert fails when the caller gave no arguments or when FormatInsert does not
            // support its spec. Text already in out stays there, so out has meaning only when true
            // is returned.
            if (!arguments || !arguments->list || !FormatInsert(out, spec, arguments->Get(number), wideText))
            {
                SetLastError(ERROR_INVALID_PARAMETER);
                return false;
            }
            continue;
        }
        ++p;
        switch (next)
        {
        case '0': return true;  // the end of the message, without a line break
        case 'n': out += "\r\n"; break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'b': out.push_back(' '); break;
        default: out.push_back(next); break;  // %% %. %! and %space give the character itself
        }
    }
    return true;
}

// Chooses the template and expands it into out. FORMAT_MESSAGE_FROM_STRING is tested first and so
// wins when FORMAT_MESSAGE_FROM_SYSTEM is set as well.
bool BuildMessage(DWORD flags, const void* source, DWORD messageId, va_list* arguments, bool wideText,
                  std::string& out)
{
    std::string format;
    if (flags & FORMAT_MESSAGE_FROM_STRING)
    {
        if (!source)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        // A wide template becomes UTF-8 here so that one parser serves both entry points.
        if (wideText)
            AppendWide(format, static_cast<const WCHAR*>(source));
        else
            format = static_cast<const char*>(source);
    }
    else if (flags & FORMAT_MESSAGE_FROM_SYSTEM)
    {
        const char* text = FindSystemMessage(messageId);
        if (!text)
        {
            SetLastError(ERROR_MR_MID_NOT_FOUND);
            return false;
        }
        format = text;
    }
    else
    {
        // Message tables of modules do not exist here.
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    const Arguments list = {arguments, (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) != 0};
    // A null argument list is passed on as null. That is an error only if the template really has
    // an insert to expand, so plain messages need no arguments.
    return FormatText(flags, format.c_str(), arguments ? &list : nullptr, wideText, out);
}
} // namespace

// Returns the length in bytes without the terminator, or 0 on failure. The message is copied out
// as the UTF-8 it was built in.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD, LPSTR buffer, DWORD size,
                     va_list* arguments)
{
    std::string message;
    if (!buffer || !BuildMessage(flags, source, messageId, arguments, false, message))
    {
        // BuildMessage sets its own error; only the null buffer, for which it is not called, still
        // needs one.
        if (!buffer)
            SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t length = message.size();
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER)
    {
        // When allocating, size is a minimum rather than a limit: a 10-byte message with size 64
        // gets 64 bytes, and with size 0 it gets 11. The buffer argument is then really the
        // address of a pointer that receives the block, which the caller releases with LocalFree.
        const size_t bytes = (length + 1 > size ? length + 1 : size);
        char* block = static_cast<char*>(LocalAlloc(LMEM_FIXED, bytes));
        if (!block)
            return 0;
        std::memcpy(block, message.c_str(), length + 1);
        *reinterpret_cast<char**>(buffer) = block;
    }
    else
    {
        // Text that does not fit with its terminator is refused whole, and the buffer is left
        // untouched.
        if (length + 1 > size)
        {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(buffer, message.c_str(), length + 1);
    }
    // An empty message also returns 0, so the cleared last error is what tells it from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(length);
}

// The wide counterpart, in which size and the returned length count UTF-16 units instead of bytes.
DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD, LPWSTR buffer, DWORD size,
                     va_list* arguments)
{
    std::string message;
    if (!buffer || !BuildMessage(flags, source, messageId, arguments, true, message))
    {
        if (!buffer)
            SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Even empty text needs 1 unit for its terminator, so 0 can only mean that the conversion
    // failed.
    const DWORD needed = winkernel::CopyUtf8ToWide(message.c_str(), nullptr, 0);  // terminator included
    if (needed == 0)
    {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    WCHAR* target = buffer;
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER)
    {
        const size_t units = needed > size ? needed : size;
        // Here too size is the least number of units to allocate, and buffer receives the pointer
        // to the block.
        target = static_cast<WCHAR*>(LocalAlloc(LMEM_FIXED, units * sizeof(WCHAR)));
        if (!target)
            return 0;
        *reinterpret_cast<WCHAR**>(buffer) = target;
    }
    else if (needed > size)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The target now holds at least needed units, so this call writes the text and returns its
    // length without the terminator.
    const DWORD length = winkernel::CopyUtf8ToWide(message.c_str(), target, needed);
    SetLastError(ERROR_SUCCESS);
    return length;
}

BOOL GetVersionExA(OSVERSIONINFOA* info)
{
    // No Windows version exists here; callers take their not-Windows-NT path.
    if (!info)
        SetLastError(ERROR_INVALID_PARAMETER);
    else
        SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}
