/*
 * Exercises the Win32 file, shell, message and hashing calls on real files and fixed inputs. The
 * file tests work in a TempFolder, preparing entries through the standard library and then
 * checking both the result of each Win32 call and the last error it leaves. Since every call may
 * overwrite the last error, it is read straight after the call it belongs to. The remaining tests
 * cover path clean-up, refused launches, message formatting and the life of a hash from creation
 * to release.
 */
#include "Platform/Windows/WinCrypt.h"
#include "Platform/Windows/WinKernel.h"
#include "Platform/Windows/WinShell.h"
#include "Tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Turns each char into one UTF-16 unit, which is right for ASCII only; a multi-byte UTF-8 path
// would come out garbled.
std::u16string Wide(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// Creates the file or replaces its content. The temporary stream closes at the end of the
// statement, so the text is written out before the caller goes on.
void Touch(const std::string& path, const std::string& text = "x")
{
    std::ofstream(path) << text;
}

// FormatMessageA takes its inserts as a pointer to a va_list, which only a variadic function can
// build, hence this wrapper.
DWORD FormatWithList(char* buffer, DWORD size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_STRING, format, 0, 0, buffer, size, &args);
    va_end(args);
    return length;
}
} // namespace

TEST(WindowsFiles, DispositionsReportWhatExistedAndBackslashPathsWork)
{
    TempFolder folder("platform");
    const std::u16string path = Wide(folder.Path()) + u"\\f.txt";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Success sets the last error too: a new file gives ERROR_SUCCESS, while OPEN_ALWAYS on an
    // existing one, further down, gives ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "abcdef", 6, &written, nullptr));
    // Writing six bytes left the position at 6, so two back is 4. Seven back from the end would be
    // -1, which is refused.
    EXPECT_EQ(SetFilePointer(file, -2, nullptr, FILE_CURRENT), 4u);
    EXPECT_EQ(SetFilePointer(file, -7, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(GetFileSize(file, nullptr), 6u);
    char buffer[4];
    DWORD read = 0;
    EXPECT_FALSE(ReadFile(file, buffer, 4, &read, nullptr));  // opened for writing only
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A file handle is open and valid here, but it cannot be waited on.
    EXPECT_EQ(WaitForSingleObject(file, 0), WAIT_FAILED);
    EXPECT_TRUE(CloseHandle(file));

    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Six bytes read four at a time come as 4, then 2, then 0.
    EXPECT_TRUE(ReadFile(file, buffer, 4, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "abcd");
    EXPECT_TRUE(ReadFile(file, buffer, 4, &read, nullptr));
    EXPECT_EQ(read, 2u);
    EXPECT_TRUE(ReadFile(file, buffer, 4, &read, nullptr));  // the end: success with nothing
    EXPECT_EQ(read, 0u);
    CloseHandle(file);

    // The folder exists, but a plain open does not accept it as a file, so the error is denied
    // access and not a missing path.
    EXPECT_EQ(CreateFileW(Wide(folder.Path()).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateFileW(u"", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // 0xD800 is the first half of a surrogate pair and u'x' cannot complete it, so the name is not
    // valid UTF-16.
    const char16_t lone[] = {u'/', u't', 0xD800, u'x', 0};
    EXPECT_EQ(GetFileAttributesW(lone), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST(WindowsFiles, SearchListsDotEntriesFirstAndMatchesWithoutCase)
{
    TempFolder folder("platform");
    Touch(folder / "Readme.TXT");
    Touch(folder / "notes.txt");
    Touch(folder / "noext");
    fs::create_directory(folder / "sub");
    fs::create_directory_symlink(folder / "sub", folder / "link");

    WIN32_FIND_DATAW data;
    // The pattern *.* must match names without a dot as well, such as noext.
    HANDLE find = FindFirstFileW((Wide(folder.Path()) + u"\\*.*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::vector<std::u16string> names = {data.cFileName};
    DWORD linkAttributes = 0;
    while (FindNextFileW(find, &data))
    {
        names.push_back(data.cFileName);
        if (names.back() == u"link")
            linkAttributes = data.dwFileAttributes;
    }
    // FindNextFileW returns false both at the end and on failure; only the last error tells them
    // apart.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
    // Two files with an extension, one without, a folder and a link make five, and the two dot
    // entries bring it to seven.
    ASSERT_EQ(names.size(), 7u);
    EXPECT_EQ(names[0], u".");
    EXPECT_EQ(names[1], u"..");
    // The link is reported as a link and, because its target is a folder, as a directory too.
    EXPECT_EQ(linkAttributes, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);

    find = FindFirstFileW((Wide(folder.Path()) + u"/*.txt").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // Counting starts at 1 because FindFirstFileW has already delivered the first match.
    // Readme.TXT and notes.txt make 2.
    int matches = 1;
    while (FindNextFileW(find, &data))
        ++matches;
    FindClose(find);
    EXPECT_EQ(matches, 2);

    // A folder with no match and a folder that does not exist give different errors.
    EXPECT_EQ(FindFirstFileW((Wide(folder.Path()) + u"/*.none").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW((Wide(folder.Path()) + u"/missing/*").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(WindowsFiles, MovesAndFolderRemoval)
{
    TempFolder folder("platform");
    Touch(folder / "a", "A");
    Touch(folder / "b", "B");
    EXPECT_FALSE(MoveFileExW(Wide(folder / "a").c_str(), Wide(folder / "b").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(MoveFileExW(Wide(folder / "a").c_str(), Wide(folder / "b").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(fs::exists(folder / "a"));

    fs::create_directory(folder / "full");
    Touch(folder / "full/x");
    EXPECT_FALSE(RemoveDirectoryW(Wide(folder / "full").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    // DeleteFileW is for files; a folder is refused whether or not it is empty.
    EXPECT_FALSE(DeleteFileW(Wide(folder / "full").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    fs::create_directory_symlink(folder / "full", folder / "link");
    EXPECT_TRUE(RemoveDirectoryW(Wide(folder / "link").c_str()));  // the link, not the folder
    EXPECT_TRUE(fs::exists(folder / "full/x"));
    EXPECT_FALSE(CreateDirectoryW(Wide(folder / "full").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_DELETE;
    // The literal holds a slash, the written null and the implicit one, so it is a properly ended
    // list whose only entry is the root folder. The call must refuse it.
    operation.pFrom = u"/\0";
    EXPECT_EQ(SHFileOperationW(&operation), static_cast<int>(ERROR_INVALID_PARAMETER));
    // Each path ends with a null and an empty entry ends the list; c_str() supplies that last
    // null. The string must outlive the calls, since the operation holds only a pointer into it.
    const std::u16string list = Wide(folder / "full") + u'\0' + Wide(folder / "b") + u'\0';
    operation.pFrom = list.c_str();
    // The folder full still contains x, so success here means its content was deleted along with
    // it.
    EXPECT_EQ(SHFileOperationW(&operation), 0);
    EXPECT_FALSE(fs::exists(folder / "full"));
    EXPECT_FALSE(fs::exists(folder / "b"));
    // The same list again now names nothing that exists.
    EXPECT_EQ(SHFileOperationW(&operation), static_cast<int>(ERROR_FILE_NOT_FOUND));
}

TEST(WindowsShell, PathCanonicalizeResolvesDotParts)
{
    struct Case
    {
        const char16_t* input;
        const char16_t* output;
    };
    // In the first case the single dot vanishes and the double dot removes b, leaving C:\\a\\c. In
    // the third, the second double dot has nothing left to remove and stops at the root. The last
    // keeps its trailing backslash.
    const Case cases[] = {
        {u"C:\\a\\.\\b\\..\\c", u"C:\\a\\c"}, {u"/opt/game/./bin/../Game", u"/opt/game/Game"},
        {u"\\a\\..\\..\\b", u"\\b"},          {u"a\\b\\..\\", u"a\\"},
    };
    WCHAR output[MAX_PATH];
    for (const Case& c : cases)
    {
        ASSERT_TRUE(PathCanonicalizeW(output, c.input));
        EXPECT_EQ(std::u16string(output), c.output);
    }
    const std::u16string tooLong(MAX_PATH + 5, u'a');
    EXPECT_FALSE(PathCanonicalizeW(output, tooLong.c_str()));
}

TEST(WindowsShell, OpenOnlyOpensAndNeverStartsPrograms)
{
    // ShellExecuteW returns a status disguised as a handle, so it is compared as an integer;
    // values up to 32 mean failure.
    EXPECT_EQ(reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, u"print", u"https://example.com", nullptr, nullptr, 1)),
              SE_ERR_NOASSOC);
    EXPECT_EQ(reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, u"open", u"/bin/sh", u"-c id", nullptr, 1)),
              SE_ERR_NOASSOC);
    EXPECT_EQ(reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, u"open", u"/no/such/document", nullptr, nullptr, 1)),
              SE_ERR_FNF);
}

TEST(WindowsMessages, InsertsFromListsAndTheSystemTable)
{
    char buffer[64];
    // The !d! part formats the second insert as a number, and %0 ends the message, so the rest is
    // dropped. The returned length, 16, leaves out the terminating null.
    EXPECT_EQ(FormatWithList(buffer, sizeof(buffer), "%1 has %2!d! items%0 ignored", "cart", 3), 16u);
    EXPECT_STREQ(buffer, "cart has 3 items");
    EXPECT_EQ(FormatWithList(buffer, 4, "%1", "too long"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    WCHAR* text = nullptr;
    // With the allocate flag the buffer argument is really the address of a pointer to fill in,
    // hence the cast. The caller owns the text and frees it with LocalFree, which returns null on
    // success.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                                        ERROR_SHARING_VIOLATION, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text).size(), length);
    EXPECT_EQ(LocalFree(text), nullptr);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 424242, 0,
                             reinterpret_cast<LPWSTR>(&text), 0, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST(WindowsCrypto, DigestsAndTheirSizeQueries)
{
    HCRYPTPROV provider = 0;
    ASSERT_TRUE(CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    HCRYPTHASH hash = 0;
    EXPECT_FALSE(CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash));  // needs the AES provider
    EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
    ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash));
    // The data arrives in two pieces and must hash as the single message abc.
    EXPECT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("ab"), 2, 0));
    EXPECT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("c"), 1, 0));
    DWORD size = 0;
    // A null buffer asks only for the size, which is 20 bytes for SHA-1.
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &size, 0));
    EXPECT_EQ(size, 20u);
    BYTE digest[20];
    // A buffer that is too small must fail without spoiling the hash, because the next call still
    // reads the digest from it.
    size = 10;
    EXPECT_FALSE(CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    size = sizeof(digest);
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0));
    // The SHA-1 digest of abc begins with a9 and ends with 9d.
    EXPECT_EQ(digest[0], 0xa9);
    EXPECT_EQ(digest[19], 0x9d);
    EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const BYTE*>("d"), 1, 0));  // finished
    EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
    EXPECT_TRUE(CryptDestroyHash(hash));
    EXPECT_TRUE(CryptReleaseContext(provider, 0));
    // Without CRYPT_VERIFYCONTEXT the call asks for a stored key container, and that is refused.
    EXPECT_FALSE(CryptAcquireContextA(&provider, "container", nullptr, PROV_RSA_FULL, 0));
}
