// Where sounds' bytes come from: memory, a window of a file, or the
// application's file callbacks (a download that may not have the bytes yet).

#include "Platform/AudioKit/Internal/KitDecoders.h"
#include "Platform/AudioKit/Internal/KitMemory.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace AudioKit::detail
{
// Asks Read for what is still missing until size bytes have arrived, so OK means the buffer is
// full and otherwise got says how much of it is valid. With size 100, a Read that gives 40 bytes
// and ERR_NOTREADY is followed by one for 60 bytes at out + 40. Read must not return OK without
// giving bytes, or the loop would not end.
RESULT ByteSource::ReadWaiting(void* destination, uint32_t size, uint32_t& got)
{
    got = 0;
    unsigned char* out = static_cast<unsigned char*>(destination);
    while (got < size)
    {
        uint32_t part = 0;
        const RESULT result = Read(out + got, size - got, part);
        got += part;
        if (result == OK)
            continue;
        if (result == ERR_NOTREADY)
        {
            // Waiting is allowed only with a cancel flag that can end it. Without one, or once it
            // is set, the caller gets ERR_NOTREADY at once, with the bytes read so far counted in
            // got.
            if (!m_Cancel || m_Cancel->load())
                return ERR_NOTREADY;
            // A download catches up in its own time: look again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // A short read of a source that may still grow is not its end: the
        // next read says whether more is coming (not ready) or not (nothing).
        if (result == ERR_FILE_EOF && part > 0 && MayBeNotReady())
            continue;
        return result;
    }
    return OK;
}

namespace
{
// Without a copy it reads the caller's own memory, which must then stay valid as long as the
// source is used.
class MemorySource : public ByteSource
{
public:
    MemorySource(const void* data, size_t size, bool copy) : m_Copy(MEMORY_STREAM_FILE)
    {
        if (copy && size > 0 && m_Copy.Allocate(size))
        {
            std::memcpy(m_Copy.data(), data, size);
            m_Data = m_Copy.data();
        }
        else
            m_Data = static_cast<const unsigned char*>(data);
        m_Size = m_Data ? size : 0;
    }
    RESULT Read(void* destination, uint32_t size, uint32_t& got) override
    {
        const uint64_t left = m_Size - std::min<uint64_t>(m_Position, m_Size);
        got = uint32_t(std::min<uint64_t>(left, size));
        // With ten bytes, the position at 8 and a request for 4, two are copied, the position
        // becomes 10 and the result is ERR_FILE_EOF. With nothing left memcpy is skipped, because
        // it must not be given a null pointer even for zero bytes.
        if (got)
            std::memcpy(destination, m_Data + m_Position, got);
        m_Position += got;
        return got == size ? OK : ERR_FILE_EOF;
    }
    RESULT Seek(uint64_t position) override
    {
        if (position > m_Size)
            return ERR_FILE_COULDNOTSEEK;
        m_Position = position;
        return OK;
    }
    uint64_t Tell() const override { return m_Position; }
    uint64_t Size() const override { return m_Size; }

private:
    KitArray<unsigned char> m_Copy;
    const unsigned char* m_Data;
    uint64_t m_Size;
    uint64_t m_Position = 0;
};

// Owns the descriptor and closes it. Positions count from the start of the window: with an offset
// of 1000, a size of 500 and a position of 450, a request for 100 reads 50 bytes at file offset
// 1450 and returns ERR_FILE_EOF.
class FileSource : public ByteSource
{
public:
    FileSource(int descriptor, uint64_t offset, uint64_t size) : m_Descriptor(descriptor), m_Offset(offset), m_Size(size) {}
    ~FileSource() override { ::close(m_Descriptor); }
    RESULT Read(void* destination, uint32_t size, uint32_t& got) override
    {
        got = 0;
        const uint64_t left = m_Size - std::min(m_Position, m_Size);
        const uint64_t want = std::min<uint64_t>(left, size);
        unsigned char* out = static_cast<unsigned char*>(destination);
        while (got < want)
        {
            const ssize_t n = ::pread(m_Descriptor, out + got, size_t(want - got), off_t(m_Offset + m_Position + got));
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means the file has become shorter since its size was taken. The short count
            // then gives ERR_FILE_EOF below.
            if (n <= 0)
                break;
            got += uint32_t(n);
        }
        m_Position += got;
        return got == size ? OK : ERR_FILE_EOF;
    }
    RESULT Seek(uint64_t position) override
    {
        if (position > m_Size)
            return ERR_FILE_COULDNOTSEEK;
        m_Position = position;
        return OK;
    }
    uint64_t Tell() const override { return m_Position; }
    uint64_t Size() const override { return m_Size; }

private:
    int m_Descriptor;
    uint64_t m_Offset;
    uint64_t m_Size;
    uint64_t m_Position = 0;
};

// Keeps copies of the callbacks, so exinfo need not outlive the constructor, and closes the
// application's handle when destroyed.
class CallbackSource : public ByteSource
{
public:
    CallbackSource(const CREATESOUNDEXINFO& exinfo, void* handle, void* userData, unsigned int size)
        : m_Close(exinfo.userclose), m_Read(exinfo.userread), m_Seek(exinfo.userseek), m_Handle(handle),
          m_UserData(userData), m_Size(size)
    {
    }
    ~CallbackSource() override
    {
        if (m_Close)
            m_Close(m_Handle, m_UserData);
    }
    RESULT Read(void* destination, uint32_t size, uint32_t& got) override
    {
        unsigned int read = 0;
        RESULT result = m_Read(m_Handle, destination, size, &read, m_UserData);
        got = std::min(read, size);
        m_Position += got;
        // Callbacks may report OK with a short count, but ReadWaiting takes OK as progress.
        // ERR_FILE_EOF with some bytes makes it ask again, since MayBeNotReady is true here; with
        // none it ends the read.
        if (result == OK && got < size)
            result = ERR_FILE_EOF;
        return result;
    }
    RESULT Seek(uint64_t position) override
    {
        if (position > 0xFFFFFFFFull)
            return ERR_FILE_COULDNOTSEEK;
        // Without a seek callback the source only goes forward, so the one seek that can succeed
        // is to where it already stands.
        if (!m_Seek)
            return position == m_Position ? OK : ERR_FILE_COULDNOTSEEK;
        const RESULT result = m_Seek(m_Handle, unsigned(position), m_UserData);
        if (result == OK)
            m_Position = position;
        return result;
    }
    uint64_t Tell() const override { return m_Position; }
    // An open callback that leaves the size at 0 means the length is not known, not that the file
    // is empty.
    uint64_t Size() const override { return m_Size ? m_Size : kUnknownLength; }
    bool MayBeNotReady() const override { return true; }

private:
    FILE_CLOSECALLBACK m_Close;
    FILE_READCALLBACK m_Read;
    FILE_SEEKCALLBACK m_Seek;
    void* m_Handle;
    void* m_UserData;
    uint64_t m_Size;
    uint64_t m_Position = 0;
};
} // namespace

std::unique_ptr<ByteSource> MakeMemorySource(const void* data, size_t size, bool copy)
{
    return std::make_unique<MemorySource>(data, size, copy);
}

RESULT MakeFileSource(const std::string& path, uint64_t offset, uint64_t length, std::unique_ptr<ByteSource>& out)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return ERR_FILE_NOTFOUND;
    struct stat status{};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
        ::close(descriptor);
        return ERR_FILE_NOTFOUND;
    }
    const uint64_t fileSize = uint64_t(status.st_size);
    if (offset > fileSize)
    {
        ::close(descriptor);
        return ERR_FILE_COULDNOTSEEK;
    }
    uint64_t size = fileSize - offset;
    // A length of 0 means up to the end of the file. For a file of 1000 bytes and an offset of
    // 200, lengths 0 and 900 both give 800, and 100 gives 100.
    if (length != 0)
        size = std::min(size, length);
    out = std::make_unique<FileSource>(descriptor, offset, size);
    return OK;
}

RESULT MakeCallbackSource(const char* name, const CREATESOUNDEXINFO& exinfo, std::unique_ptr<ByteSource>& out)
{
    if (!exinfo.useropen || !exinfo.userread)
        return ERR_INVALID_PARAM;
    unsigned int size = 0;
    void* handle = nullptr;
    void* userData = nullptr;
    const RESULT result = exinfo.useropen(name, 0, &size, &handle, &userData);
    if (result != OK)
        return result;
    // From here the source owns the handle. A failed open returned above, so the close callback
    // runs only for a handle that was opened.
    out = std::make_unique<CallbackSource>(exinfo, handle, userData, size);
    return OK;
}
} // namespace AudioKit::detail
