#pragma once
// The interfaces through which the kit talks back to the engine: its error and
// message stream and its memory. The engine implements them and hands them to
// NxCreatePhysicsSDK; the kit never logs or allocates any other way.

#include "Platform/PhysicsKit/NxFoundation.h"

#include <cstddef>

enum NxErrorCode
{
    NXE_NO_ERROR = 0,
    NXE_INVALID_PARAMETER = 1,
    NXE_INVALID_OPERATION = 2,
    NXE_OUT_OF_MEMORY = 3,
    NXE_INTERNAL_ERROR = 4,
    NXE_ASSERTION = 5,
    NXE_DB_INFO = 205,
    NXE_DB_WARNING = 206,
    NXE_DB_PRINT = 208,
};

enum NxAssertResponse
{
    NX_AR_CONTINUE = 0,
    NX_AR_IGNORE = 1,
    NX_AR_BREAKPOINT = 2,
};

class NxUserOutputStream
{
public:
    virtual ~NxUserOutputStream() = default;
    virtual void reportError(NxErrorCode code, const char* message, const char* file, int line) = 0;
    virtual NxAssertResponse reportAssertViolation(const char* message, const char* file, int line) = 0;
    virtual void print(const char* message) = 0;
};

class NxUserAllocator
{
public:
    virtual ~NxUserAllocator() = default;
    virtual void* mallocDEBUG(size_t size, const char* fileName, int line) = 0;
    virtual void* malloc(size_t size) = 0;
    virtual void* realloc(void* memory, size_t size) = 0;
    virtual void free(void* memory) = 0;
};
