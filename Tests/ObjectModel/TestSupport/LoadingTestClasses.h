#pragma once
// Stand-ins for the asset and manager classes that the loading tests read from
// files, under their real class IDs (their own code lives in higher
// subsystems). Each reports FinishLoading and its loader-thread finish to
// FinishLoadingLog.h. Only in this test program.

#include "Runtime/ObjectModel/Managers/GameManager.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/ObjectModel/References/PPtr.h"

class TestTexture : public NamedObject
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestTexture, NamedObject, ClassID(Texture))
public:
    TestTexture(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    void FinishLoading(ObjectLoadMode loadMode) override;
    void FinishLoadingOnLoaderThread() override;

protected:
    ~TestTexture() override = default;
};

class TestTexture2D : public TestTexture
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestTexture2D, TestTexture, ClassID(Texture2D))
public:
    TestTexture2D(MemoryLabel label, ObjectCreationMode mode) : TestTexture(label, mode) {}

protected:
    ~TestTexture2D() override = default;
};

// An asset that follows its reference on the loading thread, as assets whose
// loader-thread finish needs another object do.
class TestAudioClip : public NamedObject
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestAudioClip, NamedObject, ClassID(AudioClip))
    DECLARE_OBJECT_SERIALIZE()
public:
    TestAudioClip(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    void FinishLoading(ObjectLoadMode loadMode) override;
    void FinishLoadingOnLoaderThread() override;

    PPtr<Object> m_Reference;
    // What the reference resolved to on the loading thread.
    Object* m_ReferenceOnLoaderThread = nullptr;

protected:
    ~TestAudioClip() override = default;
};

// A stand-in for every manager class of the manager table: no fields of its own.
#define TEST_MANAGER_CLASS(NAME, BASE)                                                      \
    class Test##NAME : public BASE                                                          \
    {                                                                                       \
        REGISTER_DERIVED_CLASS_WITH_ID(Test##NAME, BASE, ClassID(NAME))                     \
    public:                                                                                 \
        Test##NAME(MemoryLabel label, ObjectCreationMode mode) : BASE(label, mode) {}       \
        void FinishLoading(ObjectLoadMode loadMode) override;                                          \
                                                                                            \
    protected:                                                                              \
        ~Test##NAME() override = default;                                                   \
    };

#define TEST_GLOBAL_MANAGERS(X)                                                                                \
    X(PlayerSettings) X(InputManager) X(TagManager) X(AudioManager) X(ScriptMapper) X(MonoManager)              \
    X(GraphicsSettings) X(TimeManager) X(DelayedCallManager) X(PhysicsManager) X(BuildSettings) X(QualitySettings) \
    X(ResourceManager) X(NetworkManager) X(MasterServerInterface) X(NavMeshLayers) X(Physics2DSettings)
#define TEST_LEVEL_MANAGERS(X) X(SceneSettings) X(RenderSettings) X(HaloManager) X(LightmapSettings) X(NavMeshSettings)

#define TEST_GLOBAL_MANAGER_CLASS(NAME) TEST_MANAGER_CLASS(NAME, GlobalGameManager)
#define TEST_LEVEL_MANAGER_CLASS(NAME) TEST_MANAGER_CLASS(NAME, LevelGameManager)
TEST_GLOBAL_MANAGERS(TEST_GLOBAL_MANAGER_CLASS)
TEST_LEVEL_MANAGERS(TEST_LEVEL_MANAGER_CLASS)
#undef TEST_GLOBAL_MANAGER_CLASS
#undef TEST_LEVEL_MANAGER_CLASS
