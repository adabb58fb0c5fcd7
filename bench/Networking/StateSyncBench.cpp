// A state pass of 1,000 network views that observe transforms in the
// reliable delta mode, a tenth of them moving, each packed against the state
// it last sent (NetworkView::PackState: the update's head, the ten values
// behind their change bits, the new stored state). The peer: a plain loop
// that reads the same ten floats of each transform, compares each with the
// stored one and copies the changed ones into a byte buffer. Both move the
// same transforms the same way before each pass.

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/GetTime.h"
#include "Runtime/CoreServices/Math/Quaternionf.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Mono/Behaviours/BehaviourUpdateList.h"
#include "Runtime/Networking/Core/NetworkMessages.h"
#include "Runtime/Networking/Views/NetworkView.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr int kViews = 1000;
constexpr int kMovingEvery = 10;

struct Scene
{
    std::vector<NetworkView*> views;
    std::vector<Transform*> transforms;

    Scene()
    {
        StartSceneManagers();
        ClassRegistry::RunPostInitializeCallbacks();
        CreateBehaviourUpdateLists();
        for (int i = 0; i < kViews; ++i)
        {
            GameObject* gameObject = CreateGameObject("View", "Transform", "NetworkView", nullptr);
            NetworkView* view = gameObject->QueryComponent<NetworkView>();
            view->SetViewID(NetworkViewID::MakeScene(static_cast<uint32_t>(i + 1), 0));
            views.push_back(view);
            transforms.push_back(gameObject->GetTransformPtr());
            transforms.back()->SetLocalPosition(Vector3f(float(i), 0, 0));
        }
    }
    // The same tenth moves a little each pass, far beyond the thresholds.
    void Move(int pass)
    {
        const float step = 0.01f * float(pass % 100 + 1);
        for (int i = 0; i < kViews; i += kMovingEvery)
            transforms[i]->SetLocalPosition(Vector3f(float(i), step, 0));
    }
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
}

void PackState(benchmark::State& state)
{
    Scene& scene = TheScene();
    std::vector<dynamic_array<uint8_t>> sent(kViews, dynamic_array<uint8_t>(kMemNetwork));
    dynamic_array<uint8_t> next(kMemNetwork);
    RakNet::BitStream stream;
    int pass = 0;
    size_t written = 0;
    for (auto _ : state)
    {
        scene.Move(pass++);
        // A pass takes the time once (NetworkManager::SendStateUpdates).
        const RakNetTime now = RakNet::GetTime();
        for (int i = 0; i < kViews; ++i)
        {
            if (scene.views[i]->PackState(stream, &next, sent[i].data(), sent[i].size(), ID_USER_ENGINE_STATE_UPDATE,
                                          now))
            {
                written += stream.GetNumberOfBytesUsed();
                sent[i].swap(next);
            }
        }
    }
    benchmark::DoNotOptimize(written);
    state.SetItemsProcessed(state.iterations() * kViews);
}

// The ten values of each transform against their stored copies, the changed ones into a buffer.
void CompareAndCopy(benchmark::State& state)
{
    Scene& scene = TheScene();
    std::vector<float> stored(size_t(kViews) * 10, 0.0f);
    std::vector<uint8_t> buffer(size_t(kViews) * 64);
    const float thresholds[10] = {0.00001f, 0.00001f, 0.00001f, 0.0001f, 0.0001f,
                                  0.0001f,  0.0001f,  0.00001f, 0.00001f, 0.00001f};
    int pass = 0;
    size_t written = 0;
    for (auto _ : state)
    {
        scene.Move(pass++);
        size_t at = 0;
        for (int i = 0; i < kViews; ++i)
        {
            const Transform& transform = *scene.transforms[i];
            const Vector3f& p = transform.GetLocalPosition();
            const Quaternionf& q = transform.GetLocalRotation();
            const Vector3f& s = transform.GetLocalScale();
            const float values[10] = {p.x, p.y, p.z, q.x, q.y, q.z, q.w, s.x, s.y, s.z};
            float* previous = &stored[size_t(i) * 10];
            uint16_t changed = 0;
            const size_t head = at;
            at += sizeof(changed);
            for (int k = 0; k < 10; ++k)
                if (!(std::fabs(values[k] - previous[k]) < thresholds[k]))
                {
                    changed |= uint16_t(1u << k);
                    std::memcpy(&buffer[at], &values[k], sizeof(float));
                    at += sizeof(float);
                    previous[k] = values[k];
                }
            if (changed)
                std::memcpy(&buffer[head], &changed, sizeof(changed));
            else
                at = head;
        }
        written += at;
        benchmark::DoNotOptimize(buffer.data());
    }
    benchmark::DoNotOptimize(written);
    state.SetItemsProcessed(state.iterations() * kViews);
}
} // namespace

BENCHMARK(PackState)->Unit(benchmark::kMicrosecond);
BENCHMARK(CompareAndCopy)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"PackState", "CompareAndCopy", "a compare-and-copy loop, no view records"}});
}
