#include "Runtime/Terrain/TerrainData.h"

#include "Runtime/CoreServices/Modules/ModuleInterfaces.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Physics/Components/PhysicMaterial.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageIdentifiers.h"
#include "Runtime/Terrain/TerrainManager.h"

IMPLEMENT_CLASS_HAS_INIT(TerrainData)
IMPLEMENT_OBJECT_SERIALIZE(TerrainData)

namespace
{
TerrainManager* s_TerrainManager = nullptr;

InstanceID UserID(const GameObject* user)
{
    return user ? user->GetInstanceID() : 0;
}
} // namespace

bool TerrainReferenceResolves(InstanceID instanceID)
{
    return instanceID != 0 && DereferenceInstanceIDThreadSafe(instanceID) != nullptr;
}

void TerrainData::InitializeClass()
{
    if (!s_TerrainManager)
        s_TerrainManager = new TerrainManager();
    SetTerrainInterface(s_TerrainManager);
}

void TerrainData::CleanupClass()
{
    SetTerrainInterface(nullptr);
    delete s_TerrainManager;
    s_TerrainManager = nullptr;
}

TerrainManager* GetTerrainManager()
{
    return s_TerrainManager;
}

TerrainData::TerrainData(MemoryLabel label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_SplatDatabase(*this), m_TreeDatabase(*this), m_DetailDatabase(*this, m_TreeDatabase),
      m_Heightmap(this)
{
}

TerrainData::~TerrainData()
{
    // The users hear of it while every part is still there.
    UpdateUsers(DataDestroyed);
    m_Users.clear();
}

template <class TransferFunction>
void TerrainData::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_SplatDatabase, "m_SplatDatabase", kMetaFlagHidden);
    transfer.Transfer(m_DetailDatabase, "m_DetailDatabase", kMetaFlagHidden);
    transfer.Transfer(m_Heightmap, "m_Heightmap", kMetaFlagHidden);
}
// The writer of the other byte order: big-endian data for tests and the data builder.
template void TerrainData::Transfer(StreamedBinaryWrite<true>&);

void TerrainData::FinishLoading(ObjectLoadMode loadMode)
{
    Super::FinishLoading(loadMode);
    // The base map is blended here on the main thread after a threaded load
    // too (the loading thread makes no textures), so the alpha maps are
    // repaired first whatever the mode.
    m_SplatDatabase.FinishLoading(loadMode & ~kDidLoadFromThread);
    m_DetailDatabase.SetDirty();
    m_DetailDatabase.RefreshPrototypesWhenDirty();
    m_TreeDatabase.RefreshPrototypes();
    UpdateUsers(FullRefresh);
    m_Heightmap.FinishLoading();
    if (m_SplatDatabase.IsBaseMapDirty() || !m_SplatDatabase.GetBaseMap())
        m_SplatDatabase.RecalculateBasemap(true);
}

void TerrainData::FinishLoadingOnLoaderThread()
{
    Super::FinishLoadingOnLoaderThread();
    m_DetailDatabase.SetDirty();
    m_DetailDatabase.PrepareAtlasOnLoaderThread();
}

void TerrainData::CheckConsistency()
{
    Super::CheckConsistency();
    m_TreeDatabase.ValidateTrees();
}

void TerrainData::AddUser(GameObject* user)
{
    m_Users.insert(UserID(user));
}

void TerrainData::RemoveUser(GameObject* user)
{
    m_Users.erase(UserID(user));
}

bool TerrainData::HasUser(GameObject* user) const
{
    return m_Users.count(UserID(user)) != 0;
}

void TerrainData::UpdateUsers(int flags)
{
    // A user's handler may add or remove users: walk a copy.
    const std::set<InstanceID> users = m_Users;
    for (InstanceID id : users)
    {
        if (id == 0)
            continue;
        GameObject* user = PPtr<GameObject>::DereferenceChecked(id);
        if (!user)
            continue;
        MessageData data;
        data.SetInt(flags);
        user->SendMessage(kOnTerrainChanged, data);
    }
}
