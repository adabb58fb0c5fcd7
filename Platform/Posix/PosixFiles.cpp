/*
 * Wraps the system's folder, file and descriptor calls in plain functions that keep no state
 * between calls. The stream functions act on the descriptors beneath FILE objects and flush
 * nothing, so buffered text goes wherever the descriptor points when it is flushed. A redirection
 * runs SaveStream, ShareStream, then RestoreStream.
 */
#include "Platform/Posix/PosixFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// lstat looks at a link itself, so a symbolic link fails the directory test whatever it leads to.
// Mode 0700 passes; 0750 leaves 050 under the mask and fails.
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
    // No separator is added, so tempFolder must end in a slash: "/tmp/" and user 1000 give
    // "/tmp/zarvo-1000".
    folder = std::string(tempFolder) + "zarvo-" + std::to_string(static_cast<unsigned>(geteuid()));
    // An existing folder is accepted here, but another user may have made it, so the check below
    // decides in both cases.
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

const void* MapFileForReading(const char* path, size_t& size)
{
    size = 0;
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    struct stat info;
    void* data = MAP_FAILED;
    // mmap refuses a length of zero, so an empty file never reaches it.
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    {
        data = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
        if (data != MAP_FAILED)
            size = static_cast<size_t>(info.st_size);
    }
    // The mapping stays valid without the descriptor.
    close(descriptor);
    return data == MAP_FAILED ? nullptr : data;
}

void UnmapFile(const void* data, size_t size)
{
    if (data)
        munmap(const_cast<void*>(data), size);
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
    // Inode numbers are unique only within one device, so both must match.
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
        // Zero counts as failure, so the loop cannot spin without progress.
        if (wrote <= 0)
            return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}
