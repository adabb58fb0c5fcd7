#pragma once
// GraphicsSettings: the game's graphics settings (manager slot 6). In the
// player it carries the shaders every build of the game includes. Its class
// callbacks own the render manager's life: created at engine start, destroyed
// at shutdown.

#include <vector>

#include "Runtime/ObjectModel/Managers/GameManager.h"
#include "Runtime/ObjectModel/References/PPtr.h"
#include "Runtime/Shaders/Shader.h"

class GraphicsSettings : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(GraphicsSettings, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    GraphicsSettings(MemoryLabel label, ObjectCreationMode mode);

    static void InitializeClass();
    static void CleanupClass();

    const std::vector<PPtr<Shader>>& GetAlwaysIncludedShaders() const { return m_AlwaysIncludedShaders; }
    std::vector<PPtr<Shader>>& GetAlwaysIncludedShaders() { return m_AlwaysIncludedShaders; }

protected:
    ~GraphicsSettings() override;

private:
    std::vector<PPtr<Shader>> m_AlwaysIncludedShaders;
};
