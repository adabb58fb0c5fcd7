#include "Tools/MonoLayout/ScriptFieldLayout.h"

#include "Runtime/Mono/Manager/MonoManager.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoLoader.h"
#include "Runtime/Mono/MonoScript/MonoScriptCache.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Serialization/ScriptFieldTransfer.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/ObjectModel/Serialization/MemoryCacheWriter.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/ObjectModel/Serialization/TypeTree.h"
#include "Runtime/PlatformServices/DataFolder.h"
#include "Tools/MonoLayout/MonoLayout.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace fs = std::filesystem;

namespace
{
// The tool's own start of the scripting runtime, and the script objects it
// makes to read their fields, print what a player's log holds (the runtime's
// folders and version warning, its library look-ups, an engine object made
// with new): a user building a game is told nothing of that. What was said
// comes back with a failure.
class HeldBackConsole
{
public:
    // Diverts the descriptors, not just the C streams, so text that a library writes straight to
    // descriptor 1 or 2 is caught too. Without a temporary file nothing is diverted and Release
    // returns an empty text.
    HeldBackConsole()
    {
        m_File = std::tmpfile();
        if (!m_File)
            return;
        // Text buffered before this point belongs to the console; unflushed, it would end up in
        // the temporary file.
        std::fflush(stdout);
        std::fflush(stderr);
        // These copies are the way back to the console once descriptors 1 and 2 point at the file.
        m_Out = dup(STDOUT_FILENO);
        m_Err = dup(STDERR_FILENO);
        dup2(fileno(m_File), STDOUT_FILENO);
        dup2(fileno(m_File), STDERR_FILENO);
    }
    // The text is dropped here, so output reaches the user only if someone calls Release and
    // passes its result on.
    ~HeldBackConsole() { Release(); }
    HeldBackConsole(const HeldBackConsole&) = delete;
    HeldBackConsole& operator=(const HeldBackConsole&) = delete;

    // Restores the console; what was held back.
    std::string Release()
    {
        // Already released, or never diverted. This lets the destructor run after an explicit
        // Release without restoring or closing anything twice.
        if (!m_File)
            return m_Text;
        // Flushed while still diverted, so the last buffered text goes to the file and not to the
        // restored console.
        std::fflush(stdout);
        std::fflush(stderr);
        if (m_Out >= 0)
            dup2(m_Out, STDOUT_FILENO);
        if (m_Err >= 0)
            dup2(m_Err, STDERR_FILENO);
        for (int descriptor : {m_Out, m_Err})
            if (descriptor >= 0)
                close(descriptor);
        // The diverted descriptors share their file position with m_File, which now stands after
        // the last text written.
        std::rewind(m_File);
        char buffer[4096];
        for (size_t read; (read = std::fread(buffer, 1, sizeof(buffer), m_File)) > 0;)
            m_Text.append(buffer, read);
        std::fclose(m_File);
        m_File = nullptr;
        return m_Text;
    }

private:
    FILE* m_File = nullptr;
    int m_Out = -1;
    int m_Err = -1;
    std::string m_Text;
};

// The runtime keeps what it allocates while it starts and describes classes
// until the process ends, and the leak check at the end would start a
// symbolizer for every run that started it, only to match those blocks to the
// runtime's library. Blocks the builder's own code allocates meanwhile are not
// checked either; the player runs the same code under the check.
class RuntimeAllocations
{
public:
#if defined(__SANITIZE_ADDRESS__)
    RuntimeAllocations() { __lsan_disable(); }
    ~RuntimeAllocations() { __lsan_enable(); }
#else
    RuntimeAllocations() {}
    ~RuntimeAllocations() {}
#endif
    RuntimeAllocations(const RuntimeAllocations&) = delete;
    RuntimeAllocations& operator=(const RuntimeAllocations&) = delete;
};

// Owns the temporary folder and the state of the started runtime. A null manager is what tells
// DescribeScriptFields that a start is still needed.
struct ScriptRuntime
{
    std::string folder;
    std::vector<std::string> assemblies;
    MonoManager* manager = nullptr;
    std::string error;

    // The one instance is static, so the folder lasts until the process exits. An empty name means
    // no folder was made and there is nothing to remove.
    ~ScriptRuntime()
    {
        std::error_code ignored;
        if (!folder.empty())
            fs::remove_all(folder, ignored);
    }

    // Adds the held-back output to the reason when the start fails; on success that output is
    // discarded with `quiet`.
    bool Start(const std::vector<std::string>& paths)
    {
        HeldBackConsole quiet;
        if (StartQuietly(paths))
            return true;
        const std::string said = quiet.Release();
        if (!said.empty())
            error += "; the scripting runtime said:\n" + said;
        return false;
    }

    // The order is fixed: the folder is filled before the runtime is loaded from it, and the
    // assembly names are set before ReloadAssembly uses them.
    bool StartQuietly(const std::vector<std::string>& paths)
    {
        // mkdtemp writes the real name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zarvo-script-fields-XXXXXX";
        if (!mkdtemp(pattern))
            return Fail("cannot make a folder for the scripting runtime");
        folder = pattern;
        // Both calls put their own reason in `error`. The second also creates "Managed", which the
        // copies below need.
        if (!BuildMonoFolder(folder, &error) || !InstallEngineAssembly(folder, &error))
            return false;
        // Two entries stand before the given assemblies, so paths[0] becomes image 2 and paths[1]
        // image 3. DescribeScriptFields adds the same 2.
        std::vector<EngineString> names = {"ZarvoEngine.dll", ""};
        for (const std::string& path : paths)
        {
            std::error_code code;
            const fs::path name = fs::path(path).filename();
            fs::copy_file(path, fs::path(folder) / "Managed" / name, fs::copy_options::overwrite_existing, code);
            if (code)
                return Fail("cannot copy '" + path + "': " + code.message());
            names.push_back(name.string().c_str());
        }
        SetDataFolder(folder.c_str());
        if (!LoadMonoFromDataFolder())
            return Fail("the scripting runtime did not start");
        manager = static_cast<MonoManager*>(
            Object::CreateByClassID(ClassID(MonoManager), 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerInSlot(kManagerSlotMonoManager, manager);
        manager->SetAssemblyNames(names);
        // The manager finds "Managed" in the current folder, as in the player.
        char previous[4096];
        // The caller's folder is kept and entered again after the load, so relative paths keep
        // their meaning for the rest of the program.
        if (!getcwd(previous, sizeof(previous)) || chdir(folder.c_str()) != 0)
            return Fail("cannot enter '" + folder + "'");
        manager->ReloadAssembly();
        if (chdir(previous) != 0)
            return Fail("cannot return to '" + std::string(previous) + "'");
        // Kept for comparison with the paths of later calls.
        assemblies = paths;
        return true;
    }

    bool Fail(const std::string& text)
    {
        error = text;
        return false;
    }
};

// A script instance's fields as one transferable value.
struct ScriptFields
{
    // Borrowed for the length of the transfers: DescribeScriptFields holds the handle and the
    // cache reference that keep them alive.
    ScriptingObjectPtr instance;
    ScriptingClassPtr klass;
    MonoScriptCache* cache;

    static const char* GetTypeString() { return "MonoBehaviour"; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferScriptFields(transfer, instance, klass, cache);
    }
};
} // namespace

bool DescribeScriptFields(const std::vector<std::string>& assemblyPaths, const std::string& assemblyName,
                          const std::string& nameSpace, const std::string& className, TypeTree& fields,
                          std::vector<UInt8>& bytes, std::string* error)
{
    static ScriptRuntime runtime;
    RuntimeAllocations kept;
    auto fail = [&](const std::string& text) {
        if (error)
            *error = text;
        return false;
    };
    if (!runtime.manager && !runtime.Start(assemblyPaths))
        return fail(runtime.error);
    if (runtime.assemblies != assemblyPaths)
        return fail("the scripting runtime was started with other assemblies");

    // The engine's own classes (a built-in skin) live in assembly 0.
    MonoImage* image = assemblyName == "ZarvoEngine.dll" ? runtime.manager->GetAssemblyImage(0) : nullptr;
    for (size_t i = 0; i < assemblyPaths.size() && !image; ++i)
        if (fs::path(assemblyPaths[i]).filename() == assemblyName)
            image = runtime.manager->GetAssemblyImage(static_cast<int>(i) + 2);
    if (!image)
        return fail("the assembly '" + assemblyName + "' is not loaded");
    ScriptingClassPtr klass = mono_class_from_name(image, nameSpace.c_str(), className.c_str());
    if (!klass)
        return fail("the assembly '" + assemblyName + "' has no class '" +
                    (nameSpace.empty() ? className : nameSpace + "." + className) + "'");
    MonoScriptCache* cache = GetOrCreateScriptCache(klass, nullptr);
    if (cache)
        cache->Retain();
    ScriptingObjectPtr instance = Scripting::InstantiateObject(klass);
    {
        // Its constructor's complaints (a ScriptableObject made with new) are a game's, not the build's.
        HeldBackConsole quiet;
        Scripting::RunDefaultConstructor(instance);
    }
    ScriptingGCHandle handle = Scripting::NewGCHandle(instance);

    ScriptFields value{instance, klass, cache};
    fields.Reset();
    {
        ProxyTransfer proxy(fields, kNoTransferInstructionFlags, nullptr, 0);
        proxy.TransferWithTypeString(value, "Base", "MonoBehaviour");
    }
    dynamic_array<UInt8> written(kMemTempAlloc);
    {
        MemoryCacheWriter memory(written);
        StreamedBinaryWrite<false> write;
        write.GetCache().Open(&memory);
        write.Transfer(value, "Base");
        write.GetCache().FinishWriting();
    }
    bytes.assign(written.begin(), written.end());
    Scripting::FreeGCHandle(handle);
    if (cache)
        cache->Release();
    return true;
}
