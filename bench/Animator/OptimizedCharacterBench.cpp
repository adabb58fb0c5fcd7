// The frame of 100 humanoids of the test rig walking (both animator passes
// on the main thread, then each one's skinned renderer asking for its 24
// bones' world matrices), optimized: the animator composes the skeleton's
// world pose and places one exposed hand, the renderer reads the pose. Beside
// the same characters with their bone hierarchy kept, the peer: the animator
// writes every bone transform and sends the changes, the renderer reads the
// transforms.

#include "Runtime/AnimationClips/Clip/AnimationClip.h"
#include "Runtime/Animator/Avatar/Avatar.h"
#include "Runtime/Animator/Avatar/AvatarBuilder.h"
#include "Runtime/Animator/Component/Animator.h"
#include "Runtime/Animator/Component/AnimatorOptimization.h"
#include "Runtime/Animator/Component/AnimatorUpdateManager.h"
#include "Runtime/Animator/Component/SkinnedMeshAnimation.h"
#include "Runtime/Animator/Controller/AnimatorController.h"
#include "Runtime/CoreServices/Hashing/CRC32.h"
#include "Runtime/CoreServices/Jobs/JobScheduler.h"
#include "Runtime/Meshes/Components/SkinnedMeshRenderer.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Animator/AvatarTestRig.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "Tools/DataBuilder/Animator/ControllerDescription.h"
#include "Tools/DataBuilder/Clips/ClipDescription.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace
{
constexpr int kCharacters = 100;
constexpr float kDelta = 1.0f / 60;

// T must offer GetClassIDStatic. The object is reset before it is named or filled, and the caller
// gets a plain pointer that nothing here releases.
template <class T>
T* NewObject(const char* name)
{
    T* object = static_cast<T*>(Object::CreateByClassID(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    object->Reset();
    object->SetName(name);
    return object;
}

// Parallel lists: the skin at an index belongs to the animator at the same index.
struct Characters
{
    std::vector<Animator*> animators;
    std::vector<SkinnedMeshRenderer*> skins;
};

// Builds the assets once and then two sets of characters from them, so the kept and the optimized
// set differ only in the call of OptimizeTransformHierarchy. The order matters: the avatar needs
// the rig, the controller needs the clip, and Make needs the avatar, the controller and the mesh.
struct Scene
{
    Scene()
    {
        StartSceneManagersWithMessages();
        // The service is created only if none is installed, as the start of the scene may already
        // have done so.
        if (!SkinnedBoneService::IsInstalled())
            CreateSkinnedMeshAnimationService();
        rig = HumanoidRigBones();
        avatar = NewObject<Avatar>("Human");
        AvatarBuilder::BuildAvatar(*avatar, RigHierarchy(rig), "Root", RigDescription(rig), AvatarBuilder::kHumanoid,
                                   0);
        walk = NewObject<AnimationClip>("Walk");
        std::string error;
        // The legs swing in opposite phase, 0.5 against -0.5 at key time 0, and swap at 1. The
        // joint curves other than the head nod end on their first value, so the loop closes
        // without a jump there.
        databuilder::BuildDescribedClip(*walk, nlohmann::json::parse(R"({"type": "humanoid", "loop": true, "curves": [
            {"class": "Animator", "property": "RootT.y", "keys": [[0, 1], [2, 1]]},
            {"class": "Animator", "property": "RootT.z", "keys": [[0, 0, 0.5, 0.5], [2, 1, 0.5, 0.5]]},
            {"class": "Animator", "property": "RootQ.w", "keys": [[0, 1], [2, 1]]},
            {"class": "Animator", "property": "Left Upper Leg Front-Back", "keys": [[0, 0.5], [1, -0.5], [2, 0.5]]},
            {"class": "Animator", "property": "Right Upper Leg Front-Back", "keys": [[0, -0.5], [1, 0.5], [2, -0.5]]},
            {"class": "Animator", "property": "Left Arm Down-Up", "keys": [[0, -0.6], [1, 0.2], [2, -0.6]]},
            {"class": "Animator", "property": "Head Nod Down-Up", "keys": [[0, 0.3], [2, -0.3]]}]})"),
                                        &error);
        controller = NewObject<AnimatorController>("Walker");
        std::vector<std::string> slots;
        databuilder::BuildDescribedController(
            *controller,
            nlohmann::json::parse(R"({"layers": [{"name": "Base", "defaultState": "Walk", "ikPass": false,
                "states": [{"name": "Walk", "clip": "@Walk", "loop": true}]}]})"),
            slots, &error);
        // The clip list gets one entry for each slot the builder reported, all of them the walk.
        // It is filled before FinishLoading, so the controller finishes loading with its clips in
        // place.
        controller->GetAnimationClipsForEditing().assign(slots.size(), PPtr<AnimationClip>(walk));
        controller->FinishLoading(kDefaultAwakeFromLoad);
        mesh = NewObject<Mesh>("Body");
        std::vector<Matrix4x4f> bindPoses;
        std::vector<uint32_t> hashes;
        // Bind poses and hashes skip rig entry 0 and follow rig order. The bone list in Make is
        // built the same way, so index i means the same bone in all three; a change to one loop
        // has to be made in the other.
        for (size_t i = 1; i < rig.size(); ++i)
        {
            hashes.push_back(ComputeCRC32String(PathOf(rig[i].name).c_str()));
            bindPoses.push_back(Matrix4x4f::identity);
        }
        mesh->SetBindposes(bindPoses.data(), int(bindPoses.size()));
        mesh->SetBoneNameHashes(hashes);
        mesh->SetRootBoneNameHash(ComputeCRC32String("Hips"));
        for (int c = 0; c < kCharacters; ++c)
        {
            Make(kept, float(c));
            Make(optimized, float(c));
            // back() is the character the line above has just made, so this has to follow the call
            // for the optimized set. By then its avatar, mesh and bones are set.
            GameObject& root = optimized.animators.back()->GetGameObject();
            const char* exposed[] = {"LeftHand"};
            OptimizeTransformHierarchy(root, exposed, 1);
        }
    }

    // Builds the path the bone hashes are made from, leaving out Root. For a bone B under A, with
    // A under Root, the recursion gives "A" and then "A/B". A name that isn't in the rig comes
    // back unchanged.
    std::string PathOf(const std::string& name) const
    {
        for (const RigBone& bone : rig)
            if (name == bone.name)
                return bone.parent == nullptr || std::string(bone.parent) == "Root" ? name
                                                                                    : PathOf(bone.parent) + "/" + name;
        return name;
    }

    // Creates one full character: the bone objects, a body with the skinned renderer, then the
    // animator on the root. It makes every bone for both sets; removing them for the optimized set
    // is left to the constructor.
    void Make(Characters& into, float x)
    {
        std::map<std::string, Transform*> bones;
        for (const RigBone& bone : rig)
        {
            GameObject* go = CreateGameObject(bone.name, "Transform", nullptr);
            bones[bone.name] = &go->GetTransform();
            // The parent is looked up by name among the bones made so far, so the rig must list a
            // parent before its children; otherwise the map would yield a null pointer.
            if (bone.parent)
                go->GetTransform().SetParent(bones[bone.parent], Transform::kLocalPositionStays);
            // Only a bone without a parent takes x, which sets the characters one unit apart. The
            // position is set after the parenting, so it counts relative to the parent.
            go->GetTransform().SetLocalPosition(Vector3f(bone.parent ? bone.x : x, bone.y, bone.z));
        }
        GameObject& root = bones["Root"]->GetGameObject();
        GameObject* body = CreateGameObject("Body", "Transform", "SkinnedMeshRenderer", nullptr);
        body->GetTransform().SetParent(&root.GetTransform(), Transform::kLocalPositionStays);
        SkinnedMeshRenderer* skin = body->QueryComponent<SkinnedMeshRenderer>();
        skin->SetMesh(mesh->GetInstanceID());
        // The renderer's bones in the order of the mesh's bind poses and hashes.
        std::vector<PPtr<Transform>> list;
        for (size_t i = 1; i < rig.size(); ++i)
            list.push_back(PPtr<Transform>(bones[rig[i].name]));
        skin->SetBones(list);
        skin->SetRootBone(PPtr<Transform>(bones["Hips"]));
        AddComponentsByName(root, "Animator", nullptr);
        Animator* animator = root.QueryComponent<Animator>();
        animator->SetAvatar(PPtr<Avatar>(avatar));
        animator->SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController>(controller));
        // Both lists grow together, which keeps their indices matched.
        into.animators.push_back(animator);
        into.skins.push_back(skin);
    }

    std::vector<RigBone> rig;
    Avatar* avatar = nullptr;
    AnimationClip* walk = nullptr;
    AnimatorController* controller = nullptr;
    Mesh* mesh = nullptr;
    Characters kept, optimized;
};

// Built on the first call and shared by both benchmarks, so the second one finds its characters
// ready.
Scene& GetScene()
{
    static Scene scene;
    return scene;
}

// The timed frame, the same code for both sets, so the difference in time comes from the
// characters alone. Callers pass a member of GetScene(), so the scene is complete before the first
// line here runs.
void RunFrames(benchmark::State& state, Characters& characters)
{
    // The job scheduler is taken down after the scene is built and before any frame is timed, to
    // keep the animator passes on the main thread.
    DestroyJobScheduler();
    AnimatorUpdateManager& manager = *AnimatorUpdateManager::Get();
    // One buffer, allocated before the loop and overwritten by each renderer, so no allocation of
    // it is timed.
    std::vector<Matrix4x4f> matrices(23);
    for (auto _ : state)
    {
        // Two calls with opposite flags make up the frame's two animator passes. Both cover the
        // whole set before any renderer is asked, so the matrices belong to this frame and not to
        // the one before.
        manager.UpdateAnimators(characters.animators.data(), characters.animators.size(), kDelta, true, false, 0);
        manager.UpdateAnimators(characters.animators.data(), characters.animators.size(), kDelta, false, true, 0);
        for (SkinnedMeshRenderer* skin : characters.skins)
            benchmark::DoNotOptimize(skin->GetBoneWorldMatrices(matrices.data(), int(matrices.size())));
    }
}

// Fetching the scene here, outside the timed loop, keeps its building out of the result even when
// this benchmark runs first.
void BM_OptimizedHumanoidFrame(benchmark::State& state)
{
    RunFrames(state, GetScene().optimized);
}

void BM_KeptHumanoidFrame(benchmark::State& state)
{
    RunFrames(state, GetScene().kept);
}

BENCHMARK(BM_OptimizedHumanoidFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeptHumanoidFrame)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    // The name must stay that of the function registered above as the peer.
    return RunBenchmarksWithRatios(argc, argv, {{"", "BM_KeptHumanoidFrame", "the same humanoids kept whole"}});
}
