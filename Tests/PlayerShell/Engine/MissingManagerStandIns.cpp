// The global managers whose classes have no code in this player yet (audio,
// scripting, physics, networking, navigation...). The engine refuses to start
// without every global manager, so this test program gives each one an empty
// stand-in under its real class ID. Drop a stand-in here once its class gets
// its own code. Only in this test program.

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/ObjectModel/Managers/GameManager.h"

#define ENGINE_TEST_MANAGER(NAME)                                                  \
    class StandIn##NAME : public GlobalGameManager                                 \
    {                                                                              \
        REGISTER_DERIVED_CLASS_WITH_ID(StandIn##NAME, GlobalGameManager, ClassID(NAME)) \
    public:                                                                        \
        StandIn##NAME(MemoryLabel label, ObjectCreationMode mode)                  \
            : GlobalGameManager(label, mode)                                       \
        {                                                                          \
        }                                                                          \
                                                                                   \
    protected:                                                                     \
        ~StandIn##NAME() override = default;                                       \
    };                                                                             \
    IMPLEMENT_CLASS(StandIn##NAME)

ENGINE_TEST_MANAGER(AudioManager)
ENGINE_TEST_MANAGER(ScriptMapper)
ENGINE_TEST_MANAGER(GraphicsSettings)
ENGINE_TEST_MANAGER(PhysicsManager)
ENGINE_TEST_MANAGER(ResourceManager)
ENGINE_TEST_MANAGER(NetworkManager)
ENGINE_TEST_MANAGER(MasterServerInterface)
ENGINE_TEST_MANAGER(NavMeshLayers)
ENGINE_TEST_MANAGER(Physics2DSettings)
