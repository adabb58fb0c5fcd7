/*
 * Hands a document or URL to the desktop's own opener, xdg-open, and answers with a Windows-style
 * result code. The request is filtered first, then the target becomes either the URL text or an
 * absolute path that exists, and a child process is started with it as its one argument. A
 * detached thread collects the child's exit status, so the caller returns as soon as the spawn has
 * succeeded or failed. What the opener itself later makes of the target is not reported.
 */
#include "Platform/Windows/Kernel/PosixFiles.h"
#include "Platform/Windows/WinShell.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
HINSTANCE ShellResult(int value)
{
    // Widened to pointer size before the cast, because the API returns a small number dressed as a
    // handle.
    return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(value));
}

bool IsEmptyText(LPCWSTR text)
{
    return !text || !text[0];
}

// "scheme:" with a scheme of at least two characters (a single letter is a drive).
bool IsUrl(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z') ||
                               (i > 0 && ((text[i] >= '0' && text[i] <= '9') || text[i] == '+' || text[i] == '-' ||
                                          text[i] == '.'))))
        ++i;
    return i >= 2 && i < text.size() && text[i] == ':';
}

// Just the wide text is folded to lower case, so the ascii argument must already be lower case to
// match.
bool EqualsNoCase(LPCWSTR text, const char* ascii)
{
    for (; *text && *ascii; ++text, ++ascii)
    {
        WCHAR c = *text;
        if (c >= u'A' && c <= u'Z')
            c = static_cast<WCHAR>(c - u'A' + u'a');
        if (c != static_cast<WCHAR>(*ascii))
            return false;
    }
    // Both must have ended here, otherwise "op" or "opening" would pass for "open".
    return *text == 0 && *ascii == 0;
}
} // namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, int)
{
    // An absent or empty operation means the default one, which is treated as "open"; other verbs
    // such as "print" are refused.
    if (!IsEmptyText(operation) && !EqualsNoCase(operation, "open"))
        return ShellResult(SE_ERR_NOASSOC);
    if (!IsEmptyText(parameters))
        return ShellResult(SE_ERR_NOASSOC);
    if (IsEmptyText(file))
        return ShellResult(SE_ERR_FNF);

    std::string target;
    if (!winkernel::ToPosixPath(file, target))
        return ShellResult(SE_ERR_FNF);
    if (IsUrl(target))
    {
        // The URL goes as it was given ("\" kept), as one argument.
        target.clear();
        const int needed = WideCharToMultiByte(CP_UTF8, 0, file, -1, nullptr, 0, nullptr, nullptr);
        target.resize(static_cast<size_t>(needed));
        WideCharToMultiByte(CP_UTF8, 0, file, -1, &target[0], needed, nullptr, nullptr);
        target.resize(static_cast<size_t>(needed) - 1);
    }
    else
    {
        // A document: an absolute path, so it can never be read as an option of the opener.
        if (target[0] != '/')
        {
            std::string base;
            // The empty statement is deliberate: when the directory converts, base is already
            // filled in. Without a usable directory the process's current one takes its place.
            if (!IsEmptyText(directory) && winkernel::ToPosixPath(directory, base))
                ;
            else
            {
                char cwd[4096];
                if (!getcwd(cwd, sizeof(cwd)))
                    return ShellResult(SE_ERR_FNF);
                base = cwd;
            }
            if (base.empty() || base[0] != '/')
                return ShellResult(SE_ERR_FNF);
            // The slash is added only where base lacks one: "/home" and "a.txt" give
            // "/home/a.txt", while "/" gives "/a.txt".
            target = base + (base.back() == '/' ? "" : "/") + target;
        }
        // Checked before the spawn because the opener's exit status is thrown away, so a missing
        // file could not be reported afterwards.
        if (access(target.c_str(), F_OK) != 0)
            return ShellResult(SE_ERR_FNF);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads end of file at once instead of sharing this process's standard input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    char opener[] = "xdg-open";
    char* const arguments[] = {opener, &target[0], nullptr};
    pid_t child = 0;
    // Searches PATH and returns the error number directly; errno is not the place to look.
    const int error = posix_spawnp(&child, opener, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return ShellResult(error == ENOMEM || error == EAGAIN ? SE_ERR_OOM : SE_ERR_NOASSOC);
    // The opener is not waited for (it may keep running with the browser), but
    // it is reaped when it ends.
    std::thread([child] {
        int status;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
    }).detach();
    // Callers test for a value above 32 to recognise success; the number has no other meaning
    // here.
    return ShellResult(42);
}
