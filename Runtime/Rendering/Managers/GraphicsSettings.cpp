/*
 * Creates and destroys the render manager from the class callbacks and serializes the list of
 * always included shaders.
 */
#include "Runtime/Rendering/Managers/GraphicsSettings.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEnds.h"
#include "Runtime/Rendering/RenderManager/RenderManager.h"

IMPLEMENT_CLASS_HAS_INIT(GraphicsSettings)

void GraphicsSettings::InitializeClass()
{
    CreateRenderManager();
}

void GraphicsSettings::CleanupClass()
{
    DestroyRenderManager();
}

GraphicsSettings::GraphicsSettings(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
}

GraphicsSettings::~GraphicsSettings() = default;

template <class TransferFunction>
void GraphicsSettings::Transfer(TransferFunction& transfer)
{
    // The base class's fields go first; reading and writing share this one function, so both
    // follow the same order.
    Super::Transfer(transfer);
    transfer.Transfer(m_AlwaysIncludedShaders, "m_AlwaysIncludedShaders");
}

IMPLEMENT_OBJECT_SERIALIZE(GraphicsSettings)
