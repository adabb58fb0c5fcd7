#pragma once
// What the scene and quality settings ask of the render loops: the scene
// renderer registry (the renderers culling works on, with the level's occlusion
// state) and the level-of-detail registry. The render loops sit above the
// scene; they install their implementation from a static initialiser, before
// the engine initialises its classes:
//
//   class RenderLoopSettingsServices : public RenderingServices { ... overrides ... };
//   RenderingServices::Install(&s_Services);
//
// The scene settings' class callbacks create the scene renderer registry at
// engine initialisation and destroy it at shut-down through these services.
// Until an implementation is installed there is neither registry: creating does
// nothing and both getters answer null.

#include "Runtime/CoreServices/Modules/Service.h"

struct VisibilityData;

// The registry's side that the scene settings use.
class SceneRendererRegistryInterface
{
public:
    // Drops the occlusion state taken from the scene settings and marks the
    // registry so that it rebuilds it from manager slot 17 before the next camera renders.
    virtual void InvalidateOcclusion() = 0;
    // The occlusion data the registry currently uses; null for none.
    virtual const VisibilityData* GetCurrentOcclusionData() const = 0;

protected:
    ~SceneRendererRegistryInterface() = default;
};

// The level-of-detail registry's two values that the quality settings write.
class LevelOfDetailRegistryInterface
{
public:
    virtual void SetLODBias(float bias) = 0;
    virtual void SetMaximumLODLevel(int level) = 0;

protected:
    ~LevelOfDetailRegistryInterface() = default;
};

class RenderingServices : public Service<RenderingServices>
{
public:
    static constexpr const char* kServiceName = "The render loops";
    static constexpr const char* kMissingText =
        "The render loops are not built into this program: no renderer is drawn";
    virtual ~RenderingServices();

    // The scene settings' class initialise and clean-up callbacks.
    virtual void CreateSceneRendererRegistry();
    virtual void DestroySceneRendererRegistry();
    // Null before the registry is created and after it is destroyed.
    virtual SceneRendererRegistryInterface* GetSceneRendererRegistry();
    // Null while no level-of-detail registry exists.
    virtual LevelOfDetailRegistryInterface* GetLevelOfDetailRegistry();
};

