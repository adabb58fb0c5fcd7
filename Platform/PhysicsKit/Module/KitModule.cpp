// The player's side of the kit module: the stubs (written by
// WriteKitStubs.cmake) jump through zarvo_kit_slots, and the first call of any
// of them lands in zarvo_kit_bind, which opens the module once and fills every
// slot. The module lies beside the executable, so a game folder carries its
// own. Without it the few functions the engine calls before it holds any kit
// object answer as a kit that cannot start does (no SDK, no cooking), and the
// module is named once on standard error.

#include "Platform/PhysicsKit/NxCloth.h"
#include "Platform/PhysicsKit/NxController.h"
#include "Platform/PhysicsKit/NxMeshes.h"
#include "Platform/PhysicsKit/NxPhysicsSDK.h"
#include "Platform/Posix/PosixSharedLibrary.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

extern "C" {
extern const std::size_t kZarvoKitFunctionCount;
extern void* zarvo_kit_slots[];
// Each name ends with a zero, the next follows.
extern const char kZarvoKitFunctionNames[];
void ZarvoKitBind();
}

namespace
{
constexpr const char* kModuleName = "libZarvoPhysicsKit.so";

NxPhysicsSDK* CreateWithoutKit(NxU32, NxUserAllocator*, NxUserOutputStream*, const NxPhysicsSDKDesc&,
                               NxSDKCreateError* error)
{
    if (error)
        *error = NXCE_PHYSX_NOT_FOUND;
    return nullptr;
}
NxPhysicsSDK* GetWithoutKit()
{
    return nullptr;
}
bool InitCookingWithoutKit(NxUserAllocator*, NxUserOutputStream*)
{
    return false;
}
void CloseCookingWithoutKit() {}
bool CookTrianglesWithoutKit(const NxTriangleMeshDesc&, NxStream&)
{
    return false;
}
bool CookConvexWithoutKit(const NxConvexMeshDesc&, NxStream&)
{
    return false;
}
bool CookClothWithoutKit(const NxClothMeshDesc&, NxStream&)
{
    return false;
}
NxControllerManager* CreateControllerManagerWithoutKit(NxUserAllocator*)
{
    return nullptr;
}
void ReleaseControllerManagerWithoutKit(NxControllerManager*) {}

// Every other function needs a kit object, which only the module makes.
[[noreturn]] void UnreachableWithoutKit()
{
    std::fprintf(stderr, "%s: a kit function was called without the module\n", kModuleName);
    std::abort();
}

struct Fallback
{
    const char* name;
    void* function;
};

const Fallback kFallbacks[] = {
    {"_Z18NxCreatePhysicsSDKjP15NxUserAllocatorP18NxUserOutputStreamRK16NxPhysicsSDKDescP16NxSDKCreateError",
     reinterpret_cast<void*>(&CreateWithoutKit)},
    {"_Z15NxGetPhysicsSDKv", reinterpret_cast<void*>(&GetWithoutKit)},
    {"_Z13NxInitCookingP15NxUserAllocatorP18NxUserOutputStream", reinterpret_cast<void*>(&InitCookingWithoutKit)},
    {"_Z14NxCloseCookingv", reinterpret_cast<void*>(&CloseCookingWithoutKit)},
    {"_Z18NxCookTriangleMeshRK18NxTriangleMeshDescR8NxStream", reinterpret_cast<void*>(&CookTrianglesWithoutKit)},
    {"_Z16NxCookConvexMeshRK16NxConvexMeshDescR8NxStream", reinterpret_cast<void*>(&CookConvexWithoutKit)},
    {"_Z15NxCookClothMeshRK15NxClothMeshDescR8NxStream", reinterpret_cast<void*>(&CookClothWithoutKit)},
    {"_Z25NxCreateControllerManagerP15NxUserAllocator",
     reinterpret_cast<void*>(&CreateControllerManagerWithoutKit)},
    {"_Z26NxReleaseControllerManagerP19NxControllerManager",
     reinterpret_cast<void*>(&ReleaseControllerManagerWithoutKit)},
};

void* FallbackFor(const char* name)
{
    for (const Fallback& fallback : kFallbacks)
        if (std::strcmp(fallback.name, name) == 0)
            return fallback.function;
    return reinterpret_cast<void*>(&UnreachableWithoutKit);
}

std::string ModulePath()
{
    char executable[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof(executable) - 1);
    if (length <= 0)
        return kModuleName;
    std::string path(executable, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(kModuleName) : path.substr(0, slash + 1) + kModuleName;
}

void Bind()
{
    const std::string path = ModulePath();
    void* module = OpenLibraryForTable(path.c_str(), "3D physics does nothing");
    bool reported = false;
    const char* name = kZarvoKitFunctionNames;
    for (std::size_t i = 0; i < kZarvoKitFunctionCount; ++i, name += std::strlen(name) + 1)
    {
        void* function = module ? FindSharedLibrarySymbol(module, name) : nullptr;
        if (module && !function && !reported)
        {
            ReportMissingLibraryFunction(path.c_str(), name, "3D physics does nothing");
            reported = true;
        }
        zarvo_kit_slots[i] = function ? function : FallbackFor(name);
    }
}
} // namespace

void ZarvoKitBind()
{
    static std::once_flag once;
    std::call_once(once, Bind);
}

// Entered from a stub with the called function's index in r11 and its
// arguments still in their registers: those are kept across the bind, then
// the call goes on through the filled slot.
asm(R"(
    .text
    .globl zarvo_kit_bind
    .hidden zarvo_kit_bind
    .type zarvo_kit_bind, @function
zarvo_kit_bind:
    pushq %r11
    pushq %rdi
    pushq %rsi
    pushq %rdx
    pushq %rcx
    pushq %r8
    pushq %r9
    pushq %rax
    subq $136, %rsp
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    call ZarvoKitBind
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    addq $136, %rsp
    popq %rax
    popq %r9
    popq %r8
    popq %rcx
    popq %rdx
    popq %rsi
    popq %rdi
    popq %r11
    leaq zarvo_kit_slots(%rip), %r10
    jmpq *(%r10,%r11,8)
    .size zarvo_kit_bind, .-zarvo_kit_bind
)");
