/*
 * Gives back ends that do not override GetAddressOfMemory a default that logs an error and returns
 * null, so callers must be ready for a null address.
 */
#include "Runtime/ObjectModel/Serialization/CacheReaderBase.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"

CacheReaderBase::~CacheReaderBase() = default;

const uint8_t* CacheReaderBase::GetAddressOfMemory()
{
    ErrorString("GetAddressOfMemory called on CacheReaderBase which does not support it");
    return nullptr;
}

CacheWriterBase::~CacheWriterBase() = default;

uint8_t* CacheWriterBase::GetAddressOfMemory()
{
    ErrorString("GetAddressOfMemory called on CacheWriterBase which does not support it");
    return nullptr;
}
