// The runtime shim: the entry points of the player's runtime interface that
// the stock runtime library does not export, built only on the runtime's
// public embedding API. The player loads it beside the runtime and looks a
// name up here when the runtime lacks it.
//
// This library is the one place of ours that includes the runtime's own
// headers; every entry point's signature in MonoFunctionList.h is checked
// against them here at compile time.

#include "Runtime/MonoShim/RuntimeShimHeaders.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

#define MONO_FUNCTION(ret, name, params) \
    static_assert(std::is_same_v<decltype(&::name), ret(*) params>, "signature of " #name);
#define MONO_RUNTIME_FUNCTION(ret, name, params)
#define MONO_SHIM_FUNCTION(ret, name, params) extern "C" ZARVO_SHIM_EXPORT ret name params;
#include "Runtime/Mono/MonoFunctionList.h"

namespace
{
typedef MonoThread* (*ThreadCurrentFunction)();

ThreadCurrentFunction StockThreadCurrent()
{
    // The shim is linked against the runtime, so the runtime is loaded whenever the shim is.
    static ThreadCurrentFunction stock = [] {
        void* runtime = dlopen(ZARVO_MONO_RUNTIME_SONAME, RTLD_NOW | RTLD_NOLOAD);
        void* address = runtime ? dlsym(runtime, "mono_thread_current") : nullptr;
        if (runtime)
            dlclose(runtime);
        return reinterpret_cast<ThreadCurrentFunction>(address);
    }();
    return stock;
}

std::mutex s_UserDataMutex;
std::unordered_map<MonoClass*, void*>* s_ClassUserData = nullptr;

MonoFindPluginCallback s_FindPluginCallback = nullptr;
bool s_PluginFallbackRegistered = false;

void* PluginFallbackLoad(const char* name, int flags, char** error, void*)
{
    if (error)
        *error = nullptr;
    MonoFindPluginCallback callback = s_FindPluginCallback;
    if (!callback || !name)
        return nullptr;
    const char* path = callback(name);
    // The callback answers with the name itself when no plug-in has it.
    if (!path || strcmp(path, name) == 0)
        return nullptr;
    const int binding = (flags & MONO_DL_LAZY) ? RTLD_LAZY : RTLD_NOW;
    const int scope = (flags & MONO_DL_LOCAL) ? RTLD_LOCAL : RTLD_GLOBAL;
    return dlopen(path, binding | scope);
}

void* PluginFallbackSymbol(void* handle, const char* name, char** error, void*)
{
    if (error)
        *error = nullptr;
    return dlsym(handle, name);
}

void* PluginFallbackClose(void* handle, void*)
{
    dlclose(handle);
    return nullptr;
}
} // namespace

bool ShimHasOwnGenericParameters(MonoImage* image, uint32_t token)
{
    const uint32_t table = token >> 24;
    uint32_t ownerTag;
    if (table == MONO_TABLE_TYPEDEF)
        ownerTag = MONO_TYPEORMETHOD_TYPE;
    else if (table == MONO_TABLE_METHOD)
        ownerTag = MONO_TYPEORMETHOD_METHOD;
    else
        return false;
    const uint32_t owner = ((token & 0x00FFFFFF) << MONO_TYPEORMETHOD_BITS) | ownerTag;
    const MonoTableInfo* parameters = mono_image_get_table_info(image, MONO_TABLE_GENERICPARAM);
    // The table is sorted by owner, as the runtime's own generic-parameter
    // lookup relies on: a scan of the core library's thousands of rows for each
    // method asked about made building a script's method cache slow.
    int first = 0;
    int count = parameters ? mono_table_info_get_rows(parameters) : 0;
    while (count > 0)
    {
        const int half = count / 2;
        if (mono_metadata_decode_row_col(parameters, first + half, MONO_GENERICPARAM_OWNER) < owner)
        {
            first += half + 1;
            count -= half + 1;
        }
        else
            count = half;
    }
    return parameters && first < mono_table_info_get_rows(parameters) &&
           mono_metadata_decode_row_col(parameters, first, MONO_GENERICPARAM_OWNER) == owner;
}

namespace
{
// The method as its metadata defines it, before any generic instantiation.
MonoMethod* DefinitionOf(MonoMethod* method)
{
    const uint32_t token = mono_method_get_token(method);
    if ((token >> 24) != MONO_TABLE_METHOD)
        return method;
    MonoMethod* definition = mono_get_method(mono_class_get_image(mono_method_get_class(method)), token, nullptr);
    return definition ? definition : method;
}

// Reflection's answer for an instantiated method whose definition is generic:
// still open when only its class was instantiated.
bool IsOpenGenericMethod(MonoMethod* method)
{
    MonoDomain* domain = mono_domain_get();
    if (!domain)
        return false;
    MonoObject* methodObject = reinterpret_cast<MonoObject*>(mono_method_get_object(domain, method, nullptr));
    if (!methodObject)
        return false;
    MonoProperty* property =
        mono_class_get_property_from_name(mono_object_get_class(methodObject), "IsGenericMethodDefinition");
    MonoMethod* getter = property ? mono_property_get_get_method(property) : nullptr;
    if (!getter)
        return false;
    MonoObject* exception = nullptr;
    MonoObject* result = mono_runtime_invoke(getter, methodObject, nullptr, &exception);
    return !exception && result && *static_cast<mono_bool*>(mono_object_unbox(result)) != 0;
}
} // namespace

extern "C" {

// The runtime shuts its own threads down in mono_jit_cleanup; it offers no
// separate step to suspend them, end its thread pool or mark its threads as
// shutting down, so these three have nothing to do.
void mono_thread_suspend_all_other_threads() {}
void mono_thread_pool_cleanup() {}
void mono_threads_set_shutting_down() {}

// This runtime neither verifies assemblies nor enforces a security mode unless
// asked to; the player only ever switches both off.
void mono_verifier_set_mode(int) {}
void mono_security_set_mode(int) {}

// The runtime keeps no user slot in its classes: the slot lives in a side table
// instead, and there is no offset to read it from directly.
int mono_class_get_userdata_offset()
{
    return -1;
}

void* mono_class_get_userdata(MonoClass* klass)
{
    std::lock_guard<std::mutex> lock(s_UserDataMutex);
    if (!s_ClassUserData)
        return nullptr;
    auto found = s_ClassUserData->find(klass);
    return found == s_ClassUserData->end() ? nullptr : found->second;
}

void mono_class_set_userdata(MonoClass* klass, void* userdata)
{
    std::lock_guard<std::mutex> lock(s_UserDataMutex);
    if (!s_ClassUserData)
        s_ClassUserData = new std::unordered_map<MonoClass*, void*>();
    (*s_ClassUserData)[klass] = userdata;
}

// Socket access policies belong to a sandboxed web player; this runtime checks none.
void mono_zarvo_socket_security_enabled_set(mono_bool) {}

// Structured exception handling does not exist here: the runtime handles its
// own signals and chains the ones it does not want, so nothing is ever handled
// on its behalf (0: continue the search).
int mono_zarvo_seh_handler(void*)
{
    return 0;
}
void mono_zarvo_set_unhandled_exception_handler(void*) {}

void mono_set_commandline_arguments(int argc, const char* argv[], const char*)
{
    // The runtime copies the texts.
    mono_runtime_set_main_args(argc, const_cast<char**>(argv));
}

mono_bool mono_class_is_inflated(MonoClass* klass)
{
    MonoType* type = klass ? mono_class_get_type(klass) : nullptr;
    return type && mono_type_get_type(type) == MONO_TYPE_GENERICINST;
}

mono_bool mono_class_is_generic(MonoClass* klass)
{
    if (!klass || mono_class_is_inflated(klass))
        return 0;
    return ShimHasOwnGenericParameters(mono_class_get_image(klass), mono_class_get_type_token(klass));
}

mono_bool zarvo_mono_method_is_inflated(MonoMethod* method)
{
    return method && DefinitionOf(method) != method;
}

mono_bool zarvo_mono_method_is_generic(MonoMethod* method)
{
    if (!method)
        return 0;
    MonoMethod* definition = DefinitionOf(method);
    if (!ShimHasOwnGenericParameters(mono_class_get_image(mono_method_get_class(definition)),
                                 mono_method_get_token(definition)))
        return 0;
    return definition == method || IsOpenGenericMethod(method);
}

// The stock runtime asserts when asked on a thread it does not know; the
// player asks exactly to find out, and needs null there.
ZARVO_SHIM_EXPORT MonoThread* mono_thread_current()
{
    if (!mono_domain_get())
        return nullptr;
    ThreadCurrentFunction stock = StockThreadCurrent();
    return stock ? stock() : nullptr;
}

// The runtime has no plug-in lookup of its own; the callback is asked from its
// native-library fallback, which it consults when it cannot find a library.
void mono_set_find_plugin_callback(MonoFindPluginCallback callback)
{
    s_FindPluginCallback = callback;
    if (callback && !s_PluginFallbackRegistered)
    {
        mono_dl_fallback_register(PluginFallbackLoad, PluginFallbackSymbol, PluginFallbackClose, nullptr);
        s_PluginFallbackRegistered = true;
    }
}

// The policy is reachable only through the runtime's configuration, which can
// choose the legacy policy; the current policy is the runtime's default.
void mono_runtime_unhandled_exception_policy_set(int policy)
{
    if (policy == 0)
        mono_config_parse_memory(
            "<configuration><runtime><legacyUnhandledExceptionPolicy enabled=\"1\"/></runtime></configuration>");
}

// The runtime matches loaded assemblies by its own rules; the player never asks for another.
void mono_set_ignore_version_and_key_when_finding_assemblies_already_loaded(mono_bool) {}

mono_bool mono_assembly_name_parse(const char* name, MonoAssemblyName* aname)
{
    if (!name || !aname)
        return 0;
    MonoAssemblyName* parsed = mono_assembly_name_new(name);
    if (!parsed)
        return 0;
    // The caller's storage takes the fields, and with them the texts they own
    // (released by mono_assembly_name_free); only the block itself goes here.
    memcpy(aname, parsed, kMonoAssemblyNameStorageSize);
    mono_free(parsed);
    return 1;
}

// The embedding host's name appears nowhere in this runtime.
void mono_zarvo_set_embeddinghostname(const char*) {}

mono_bool mono_gchandle_is_in_domain(uint32_t gchandle, MonoDomain* domain)
{
    MonoObject* target = mono_gchandle_get_target(gchandle);
    if (!target)
        return domain == mono_get_root_domain();
    return mono_object_get_domain(target) == domain;
}

mono_bool mono_zarvo_class_is_interface(MonoClass* klass)
{
    return klass && (mono_class_get_flags(klass) & MONO_TYPE_ATTR_INTERFACE) != 0;
}

mono_bool mono_zarvo_class_is_abstract(MonoClass* klass)
{
    return klass && (mono_class_get_flags(klass) & MONO_TYPE_ATTR_ABSTRACT) != 0;
}

// Cross-domain references: the player has one domain.
void mono_thread_push_appdomain_ref(MonoDomain*) {}
void mono_thread_pop_appdomain_ref() {}

// The runtime reports loader failures through its own error objects and keeps
// no last error, so there is never one to report or to turn into an exception.
MonoLoaderError* mono_loader_get_last_error()
{
    return nullptr;
}
MonoException* mono_loader_error_prepare_exception(MonoLoaderError*)
{
    return nullptr;
}

void g_free(void* ptr)
{
    mono_free(ptr);
}

} // extern "C"
