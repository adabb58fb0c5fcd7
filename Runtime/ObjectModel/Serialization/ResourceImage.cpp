/*
 * Reads a resource file into one owned buffer at construction and frees it at destruction; a
 * streamed image takes its length and stops before any allocation.
 */
#include "Runtime/ObjectModel/Serialization/ResourceImage.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/PlatformServices/Files/FileSystem.h"

ResourceImage::ResourceImage(const EngineString& path, bool streamed)
    : m_Data(nullptr), m_Size(0), m_Path(path), m_Streamed(streamed)
{
    m_Size = GetFileLength(path);
    if (streamed)
        return;
    m_Data = static_cast<uint8_t*>(ZARVO_MALLOC(kMemSerialization, m_Size == 0 ? 1 : m_Size));
    if (!m_Data || !ReadFileRange(path, m_Data, 0, m_Size))
    {
        ErrorString("Resource image couldn't be loaded completely");
        // Bytes that were never read must not be lent out as array data.
        ZARVO_FREE(m_Data, kMemSerialization);
        // m_Size keeps the file length after a failed read, so a null GetData() is what tells
        // callers.
        m_Data = nullptr;
    }
}

ResourceImage::~ResourceImage()
{
    ZARVO_FREE(m_Data, kMemSerialization);
}
