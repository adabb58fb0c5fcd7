#include "Platform/Posix/PosixFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

bool IsPrivateFolder(const char* path)
{
    struct stat info;
    return lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}

bool GetPrivateRuntimeFolder(const char* tempFolder, std::string& folder)
{
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && IsPrivateFolder(runtime))
    {
        folder = runtime;
        return true;
    }
    if (!tempFolder || !*tempFolder)
        return false;
    folder = std::string(tempFolder) + "zarvo-" + std::to_string(static_cast<unsigned>(geteuid()));
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return IsPrivateFolder(folder.c_str());
}

bool ListFolder(const char* path, std::vector<std::string>& names)
{
    names.clear();
    DIR* folder = opendir(path);
    if (!folder)
        return false;
    while (dirent* entry = readdir(folder))
    {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(folder);
    return true;
}

bool RemoveFile(const char* path)
{
    return unlink(path) == 0;
}

bool IsExistingFile(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0 && !S_ISDIR(info.st_mode);
}

bool GetWorkingFolder(std::string& folder)
{
    char buffer[4096];
    if (!getcwd(buffer, sizeof(buffer)))
        return false;
    folder = buffer;
    return true;
}

bool DescriptorsShareFile(int first, int second)
{
    struct stat a, b;
    return fstat(first, &a) == 0 && fstat(second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int SaveStream(std::FILE* stream)
{
    return dup(fileno(stream));
}

void RestoreStream(int saved, std::FILE* stream)
{
    if (saved == -1)
        return;
    dup2(saved, fileno(stream));
    close(saved);
}

bool ShareStream(std::FILE* source, std::FILE* target)
{
    return dup2(fileno(source), fileno(target)) != -1;
}

bool WriteToDescriptor(int descriptor, const char* text, size_t length)
{
    size_t done = 0;
    while (done < length)
    {
        const ssize_t wrote = write(descriptor, text + done, length - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}
