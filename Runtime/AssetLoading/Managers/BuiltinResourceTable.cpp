/*
 * Keeps a list of default assets sorted by name and class, and finds one by binary search.
 * RegisterDefaultResources turns the static rows into entries with class and instance IDs;
 * GetResource searches those entries and only then dereferences the object. Start-up creates the
 * table and installs a service that forwards to it, and cleanup undoes both. Creating the table
 * does not fill it: RegisterDefaultResources is a call of its own, and needs the object store in
 * place to get instance IDs from it.
 */
#include "Runtime/AssetLoading/Managers/BuiltinResourceTable.h"

#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/ObjectStore/ObjectStore.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Scene/Creation/CreationServices.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace
{
const char kDefaultResourceFile[] = "Library/zarvo default resources";

// The class is held as text because class IDs are looked up at registration. A name may occur more
// than once with different classes, as Arial.ttf does for Material, Font and Texture2D, so name
// and class together form the key.
struct Row
{
    const char* name;
    const char* className;
    int localFileID;
};

// Where each default resource lies in the built-in resource file.
const Row kDefaultResources[] = {
    {"Internal-ErrorShader.shader", "Shader", 17},
    {"Shadow-ScreenBlur.shader", "Shader", 60},
    {"Camera-DepthTexture.shader", "Shader", 61},
    {"Camera-DepthNormalTexture.shader", "Shader", 62},
    {"Internal-PrePassLighting.shader", "Shader", 63},
    {"Internal-PrePassCollectShadows.shader", "Shader", 64},
    {"Internal-CombineDepthNormals.shader", "Shader", 65},
    {"Internal-BlitCopy.shader", "Shader", 66},
    {"Shadow-ScreenBlurRotated.shader", "Shader", 67},
    {"Internal-Clear.shader", "Shader", 68},
    {"Internal-Flare.shader", "Shader", 102},
    {"Internal-Halo.shader", "Shader", 105},
    {"Soft.psd", "Texture2D", 10001},
    {"Internal-GUITextureClip.shader", "Shader", 9000},
    {"Internal-GUITextureClipText.shader", "Shader", 9001},
    {"Internal-GUITexture.shader", "Shader", 9002},
    {"Internal-GUITextureBlit.shader", "Shader", 9003},
    {"Arial.ttf", "Material", 10100},
    {"Font.shader", "Shader", 10101},
    {"Arial.ttf", "Font", 10102},
    {"Arial.ttf", "Texture2D", 10103},
    {"Font.mat", "Material", 10104},
    {"Cube.fbx", "Mesh", 10202},
    {"New-Cylinder.fbx", "Mesh", 10206},
    {"New-Sphere.fbx", "Mesh", 10207},
    {"New-Capsule.fbx", "Mesh", 10208},
    {"New-Plane.fbx", "Mesh", 10209},
    {"Quad.fbx", "Mesh", 10210},
    {"icosphere.fbx", "Mesh", 10211},
    {"icosahedron.fbx", "Mesh", 10212},
    {"pyramid.fbx", "Mesh", 10213},
    {"Sphere.fbx", "Mesh", 10200},
    {"Cylinder.fbx", "Mesh", 10203},
    {"Plane.fbx", "Mesh", 10204},
    {"Capsule.fbx", "Mesh", 10205},
    {"EscToExit_back.png", "Texture2D", 10401},
    {"EscToExit_text.png", "Texture2D", 10402},
    {"WarningSign.psd", "Texture2D", 10411},
    {"ZarvoSplash.png", "Texture2D", 10403},
    {"ZarvoSplash2.png", "Texture2D", 10404},
    {"ZarvoSplash3.png", "Texture2D", 10405},
    {"ZarvoSplashBack.png", "Texture2D", 10406},
    {"ZarvoSplashVRLogo.png", "Texture2D", 10415},
    {"ZarvoSplashVRPoweredBy.png", "Texture2D", 10416},
    {"Sprites-Default.shader", "Shader", 10753},
    {"Sprites-Default.mat", "Material", 10754},
    {"GameSkin/GameSkin.guiskin", "MonoBehaviour", 11000},
    {"GameSkin/box.png", "Texture2D", 11001},
    {"GameSkin/button active.png", "Texture2D", 11002},
    {"GameSkin/button hover.png", "Texture2D", 11003},
    {"GameSkin/button on hover.png", "Texture2D", 11004},
    {"GameSkin/button on.png", "Texture2D", 11005},
    {"GameSkin/button.png", "Texture2D", 11006},
    {"GameSkin/horizontal scrollbar thumb.png", "Texture2D", 11007},
    {"GameSkin/horizontal scrollbar.png", "Texture2D", 11008},
    {"GameSkin/horizontalslider.png", "Texture2D", 11009},
    {"GameSkin/slider thumb active.png", "Texture2D", 11010},
    {"GameSkin/slider thumb.png", "Texture2D", 11011},
    {"GameSkin/slidert humb hover.png", "Texture2D", 11012},
    {"GameSkin/toggle active.png", "Texture2D", 11013},
    {"GameSkin/toggle hover.png", "Texture2D", 11014},
    {"GameSkin/toggle on hover.png", "Texture2D", 11015},
    {"GameSkin/toggle on.png", "Texture2D", 11016},
    {"GameSkin/toggle on active.png", "Texture2D", 11017},
    {"GameSkin/toggle.png", "Texture2D", 11018},
    {"GameSkin/vertical scrollbar thumb.png", "Texture2D", 11019},
    {"GameSkin/vertical scrollbar.png", "Texture2D", 11020},
    {"GameSkin/verticalslider.png", "Texture2D", 11021},
    {"GameSkin/window on.png", "Texture2D", 11022},
    {"GameSkin/window.png", "Texture2D", 11023},
    {"GameSkin/textfield.png", "Texture2D", 11024},
    {"GameSkin/textfield on.png", "Texture2D", 11025},
    {"GameSkin/textfield hover.png", "Texture2D", 11026},
    {"DeveloperConsole", "MonoScript", 11998},
    {"UserAuthorizationDialog", "MonoScript", 11999},
    {"Terrain", "MonoScript", 12000},
    {"GUISkin", "MonoScript", 12001},
};

// Asked for while the engine starts, before the table is filled.
const char* const kEarlyNames[] = {"Internal-Halo.shader", "Internal-GUITexture.shader", "UI/UI-Default.shader",
                                   "UI/UI-DefaultFont.shader", "Normal-Diffuse.shader"};

// Orders by name first and class ID second, as the sort in RegisterDefaultResources does. The two
// must stay alike, or the binary search can miss entries that are there.
bool EntryBefore(const BuiltinResourceTable::Entry& entry, const std::pair<const char*, int>& key)
{
    const int order = std::strcmp(entry.name, key.first);
    return order < 0 || (order == 0 && entry.classID < key.second);
}

BuiltinResourceTable* s_Table = nullptr;

class TableBuiltinResourceServices : public BuiltinResourceServices
{
public:
    // Fetches the table on each call, so the service holds no pointer that cleanup would leave
    // dangling.
    Object* GetResource(int classID, const char* name) override
    {
        return GetBuiltinResourceTable().GetResource(classID, name);
    }
};
TableBuiltinResourceServices s_Services;

void CreateBuiltinResourceTable()
{
    s_Table = ZARVO_NEW(BuiltinResourceTable, kMemManager)();
    BuiltinResourceServices::Install(&s_Services);
}

// Takes the service out only when it is still this one, so a replacement installed later stays.
// That happens before the table is deleted, and s_Table goes back to null so that later lookups
// reach the fallback table and not freed memory.
void DestroyBuiltinResourceTable()
{
    if (&BuiltinResourceServices::Get() == &s_Services)
        BuiltinResourceServices::Install(nullptr);
    ZARVO_DELETE(s_Table, kMemManager);
    s_Table = nullptr;
}

RegisterRuntimeInitializeAndCleanup s_CreateAtEngineStart(CreateBuiltinResourceTable, DestroyBuiltinResourceTable);
} // namespace

// Can run again, since the old entries are dropped first. Without an object store the entries are
// still made, but with instance ID 0.
void BuiltinResourceTable::RegisterDefaultResources()
{
    m_ResourceFile = kDefaultResourceFile;
    m_Ready = true;
    m_Entries.clear();
    ObjectStore* store = GetObjectStore();
    for (const Row& row : kDefaultResources)
    {
        Entry entry;
        entry.name = row.name;
        entry.classID = ClassRegistry::FindClassID(row.className);
        entry.localFileID = row.localFileID;
        // Asks for an ID by file and local ID, such as 10202 for Cube.fbx; the object itself is
        // dereferenced in GetResource.
        entry.instanceID = store ? store->GetInstanceIDFor(m_ResourceFile.c_str(), row.localFileID) : 0;
        m_Entries.push_back(entry);
    }
    // The rows are not listed in search order, so a new one can go anywhere among them. strcmp
    // compares bytes, which puts capitals first: Sphere.fbx sorts before icosphere.fbx.
    std::sort(m_Entries.begin(), m_Entries.end(), [](const Entry& a, const Entry& b) {
        const int order = std::strcmp(a.name, b.name);
        return order < 0 || (order == 0 && a.classID < b.classID);
    });
}

// The search wants the exact class: Cube.fbx is listed under Mesh, so asking for it by a base
// class of Mesh finds nothing.
Object* BuiltinResourceTable::GetResource(int classID, const char* name) const
{
    if (!name)
        return nullptr;
    // The early names are compared only while m_Ready is false; afterwards the test stops at the
    // flag.
    if (!m_Ready && std::none_of(std::begin(kEarlyNames), std::end(kEarlyNames),
                                 [name](const char* early) { return std::strcmp(early, name) == 0; }))
        return nullptr;
    const std::pair<const char*, int> key(name, classID);
    auto found = std::lower_bound(m_Entries.begin(), m_Entries.end(), key, EntryBefore);
    // lower_bound gives the first entry not before the key, which may be the same name with
    // another class or a different name altogether, so both parts are compared again.
    if (found == m_Entries.end() || std::strcmp(found->name, name) != 0 || found->classID != classID)
        return nullptr;
    Object* object = DereferenceInstanceID(found->instanceID);
    if (object && object->IsDerivedFrom(classID))
        return object;
    ErrorString(Format("The resource %s could not be loaded from the resource file!", name));
    return nullptr;
}

// Fetch the table at each use: a reference taken before start-up stays with s_Empty, and one to
// s_Table dangles after cleanup.
BuiltinResourceTable& GetBuiltinResourceTable()
{
    // Before engine start (tools, tests without it) the table still answers, empty.
    static BuiltinResourceTable s_Empty;
    return s_Table ? *s_Table : s_Empty;
}
