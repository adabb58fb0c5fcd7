/*
 * Writes, changes and deletes entries in an INI-style file by rewriting it whole.
 * WritePrivateProfileStringW reads the file into memory, splits it into lines, finds the section
 * and the key, edits the list of lines and writes everything back. A null key removes the section
 * and a null value removes the key. Names are compared without regard to ASCII case.
 */
#include "Platform/Windows/WinKernel.h"

#include <string>
#include <vector>

namespace
{
typedef std::u16string Text;

// A file that cannot be opened is no failure here: the result is true with empty text and exists
// false. False means that reading an opened file failed.
bool ReadWhole(LPCWSTR path, Text& text, bool& exists)
{
    text.clear();
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    exists = file != INVALID_HANDLE_VALUE;
    if (!exists)
        return true;
    std::string bytes;
    char buffer[4096];
    DWORD count = 0;
    bool ok = true;
    // A successful read of 0 bytes marks the end of the file; ok keeps that apart from a read
    // error.
    while ((ok = ReadFile(file, buffer, sizeof(buffer), &count, nullptr)) && count > 0)
        bytes.append(buffer, count);
    CloseHandle(file);
    if (!ok)
        return false;
    size_t start = 0;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
        start = 2;
    // Joins two bytes with the low one first, so 41 00 becomes u'A'. An odd byte at the end is
    // dropped.
    for (size_t i = start; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return true;
}

bool WriteWhole(LPCWSTR path, const Text& text)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // The byte-order mark comes first; each unit then follows with its low byte first, matching
    // what ReadWhole expects.
    std::string bytes("\xFF\xFE", 2);
    for (char16_t c : text)
    {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    DWORD written = 0;
    // A write that stores fewer bytes than asked counts as a failure too.
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    CloseHandle(file);
    return ok;
}

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Both names must end together: "ab" does not match "abc" in either order.
bool SameName(const Text& a, LPCWSTR b)
{
    size_t i = 0;
    for (; b[i]; ++i)
        if (i >= a.size() || Lower(a[i]) != Lower(b[i]))
            return false;
    return i == a.size();
}

Text Trim(const Text& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    // The carriage return is stripped only at the end, where a CR LF line break would leave it.
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t' || text[end - 1] == u'\r'))
        --end;
    return text.substr(begin, end - begin);
}
} // namespace

// Profiles are kept as UTF-16 little-endian with a byte-order mark; writes go
// straight to the file, so there is no cache for a null section to flush.
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR path)
{
    if (!path)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!section)
        return TRUE;
    Text text;
    bool exists = false;
    if (!ReadWhole(path, text, exists))
        return FALSE;

    std::vector<Text> lines;
    for (size_t start = 0; start <= text.size();)
    {
        size_t end = text.find(u'\n', start);
        if (end == Text::npos)
        {
            // The last line may lack a line break. After a final break start equals the text's
            // size, so no empty line is added.
            if (start < text.size())
                lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Line ends are dropped here and put back as CR LF on writing, so a file with bare LF breaks
    // is converted.
    for (Text& line : lines)
        if (!line.empty() && line.back() == u'\r')
            line.pop_back();

    // The section's header line, and where its lines end.
    size_t header = lines.size();
    // An index of lines.size() means "not found", and the loop stops at the first section that
    // matches. Only the whole line is trimmed, not the name inside the brackets, so "[ A ]" does
    // not match "A".
    for (size_t i = 0; i < lines.size() && header == lines.size(); ++i)
    {
        const Text line = Trim(lines[i]);
        if (line.size() >= 2 && line.front() == u'[' && line.back() == u']' && SameName(line.substr(1, line.size() - 2), section))
            header = i;
    }
    if (header == lines.size())
    {
        // There is no section to delete, so the file is left unwritten.
        if (!key)
            return TRUE;
        // Parts the new section from the text above with a blank line, unless there already is
        // one.
        if (!lines.empty() && !Trim(lines.back()).empty())
            lines.push_back(Text());
        Text sectionLine = u"[";
        sectionLine += section;
        sectionLine += u']';
        lines.push_back(sectionLine);
        header = lines.size() - 1;
    }
    // One past the section's last line: the next line whose first visible character is "[", or the
    // end of the file.
    size_t end = header + 1;
    while (end < lines.size() && !(Trim(lines[end]).size() > 0 && Trim(lines[end]).front() == u'['))
        ++end;

    // Removes the header and everything up to the next section, blank lines included.
    if (!key)
        lines.erase(lines.begin() + static_cast<long>(header), lines.begin() + static_cast<long>(end));
    else
    {
        // Here end means "key not found". Lines without "=" are passed over, and the first
        // matching key is used.
        size_t found = end;
        for (size_t i = header + 1; i < end && found == end; ++i)
        {
            const size_t equals = lines[i].find(u'=');
            if (equals != Text::npos && SameName(Trim(lines[i].substr(0, equals)), key))
                found = i;
        }
        if (!value)
        {
            // Deleting a key that is absent changes no entry and still succeeds if the file can be
            // written.
            if (found != end)
                lines.erase(lines.begin() + static_cast<long>(found));
        }
        else
        {
            if (found != end)
            {
                // The key keeps the spelling it has in the file.
                lines[found] = Trim(lines[found].substr(0, lines[found].find(u'='))) + u"=" + Text(value);
            }
            else
            {
                // After the section's last entry, not after the blank lines that part it from the next.
                size_t at = end;
                // With the lines "[A]", "x=1", "" and "[B]", at moves from 3 back to 2, so the new
                // entry lands directly below "x=1". The bound keeps it below the header of an
                // empty section.
                while (at > header + 1 && Trim(lines[at - 1]).empty())
                    --at;
                lines.insert(lines.begin() + static_cast<long>(at), Text(key) + u"=" + Text(value));
            }
        }
    }
    Text result;
    for (const Text& line : lines)
        result += line + u"\r\n";
    return WriteWhole(path, result) ? TRUE : FALSE;
}
