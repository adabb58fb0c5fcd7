// 10,000 ray casts and 10,000 circle overlaps over 1,000 static colliders
// (boxes and circles on a grid, made as the player makes them). The engine's
// queries (BM_QueryRaycast, BM_QueryOverlapCircle) filter by layer, depth and
// trigger setting, keep each collider once, sort and, for overlaps, test each
// shape; the peers ask the same Box2D world directly with callbacks that keep
// every fixture reported (BM_Box2DRayCast, BM_Box2DQueryAABB). The program
// ends with each engine time as a multiple of its peer's.

#include "Runtime/Physics2D/Box2D/Box2DBridge.h"
#include "Runtime/Physics2D/Colliders/BoxCollider2D.h"
#include "Runtime/Physics2D/Colliders/CircleCollider2D.h"
#include "Runtime/Physics2D/Managers/Physics2DManager.h"
#include "Runtime/Physics2D/Managers/Physics2DSettings.h"
#include "Runtime/Physics2D/Queries/PhysicsQuery2D.h"
#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneStart.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/Physics2D/Physics2DBenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace
{
const int kColliderCount = 1000;
const int kQueryCount = 10000;
const float kRayLength = 12.0f;
// No origin lies more than 1 from a grid position on either axis, so the nearest is at most about
// 1.41 away and each circle covers at least one collider's position.
const float kCircleRadius = 1.5f;


// The world once: 40 x 25 colliders 2 apart, boxes and circles alternating.
void BuildWorld()
{
    // All four benchmarks call this before their timed loops. The first call builds the world and
    // the later ones share it, so engine and peer query the same colliders, whichever benchmarks
    // are chosen to run.
    static bool built = false;
    if (built)
        return;
    built = true;
    StartPhysics2DEngine();
    for (int i = 0; i < kColliderCount; ++i)
    {
        GameObject* object = CreateGameObject("Collider", "Transform", nullptr);
        // Collider 41 lands in column 1, row 1, at (2, 2); the last, 999, at (78, 48). As a row
        // holds an even 40, the shapes alternate along a row while each column holds one kind.
        object->GetTransform().SetPosition(Vector3f((i % 40) * 2.0f, (i / 40) * 2.0f, 0.0f));
        if (i % 2 == 0)
            Attach<BoxCollider2D>(*object);
        else
            Attach<CircleCollider2D>(*object);
    }
    GetPhysics2DManager()->Step();
}

// The same pseudo-random queries for engine and peer.
struct Queries
{
    // Parallel arrays: entry i of both makes up ray i. The overlap queries use the origins alone.
    std::vector<Vector2f> origins;
    std::vector<Vector2f> directions;

    Queries()
    {
        // A fixed seed keeps the workload the same from run to run, so times can be compared.
        uint32_t seed = 12345;
        auto next = [&seed] {
            // The unsigned arithmetic wraps modulo 2^32, which the generator relies on. From 12345
            // the first new seed is 87628868; its upper 24 bits are 342300, which gives about
            // 0.0204. A float holds 24 bits exactly, so the result stays below 1.
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
        };
        for (int i = 0; i < kQueryCount; ++i)
        {
            // Origins cover x from -1 to 79 and y from -1 to 49, the grid with a margin of 1
            // around it.
            origins.emplace_back(next() * 80.0f - 1.0f, next() * 50.0f - 1.0f);
            // Components run from -1 up to 1, so the lengths vary and the directions are not unit
            // vectors.
            directions.emplace_back(next() * 2.0f - 1.0f, next() * 2.0f - 1.0f);
        }
    }
};

// Built on the first call, which each benchmark makes ahead of its timed loop.
const Queries& TheQueries()
{
    static const Queries queries;
    return queries;
}

// The mask -1 has all bits set and the depth range is unbounded. The engine's queries call this
// inside the timed loop, but the filter is constructed just once.
const QueryFilter2D& Everything()
{
    static const QueryFilter2D filter(-1, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity());
    return filter;
}

// Entries pile up across casts, so the caller clears both arrays before each ray. Index i in both
// belongs to the same hit.
struct KeepEveryHit : b2RayCastCallback
{
    std::vector<b2Fixture*> fixtures;
    std::vector<float> fractions;
    float ReportFixture(b2Fixture* fixture, const b2Vec2&, const b2Vec2&, float fraction) override
    {
        fixtures.push_back(fixture);
        fractions.push_back(fraction);
        // Box2D takes 1 as "go on with the full ray". Returning the fraction would clip the ray to
        // this hit and lose farther ones, and 0 would end the cast.
        return 1.0f;
    }
};

struct KeepEveryFixture : b2QueryCallback
{
    std::vector<b2Fixture*> fixtures;
    bool ReportFixture(b2Fixture* fixture) override
    {
        fixtures.push_back(fixture);
        // Returning false would end the query at the first fixture.
        return true;
    }
};

void BM_QueryRaycast(benchmark::State& state)
{
    BuildWorld();
    const Queries& queries = TheQueries();
    std::vector<RaycastHit2D> hits;
    size_t found = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kQueryCount; ++i)
            found += PhysicsQuery2D::RaycastAll(queries.origins[i], queries.directions[i], kRayLength, Everything(), hits);
        benchmark::DoNotOptimize(found);
    }
    // The total grows over all rounds, and the library picks how many there are. Dividing gives
    // the hits of one round of 10,000 rays, a figure that can be set beside the peer's.
    state.counters["hits"] = static_cast<double>(found) / state.iterations();
    state.SetItemsProcessed(state.iterations() * kQueryCount);
}

void BM_Box2DRayCast(benchmark::State& state)
{
    BuildWorld();
    const Queries& queries = TheQueries();
    b2World& world = *GetPhysics2DWorld();
    KeepEveryHit keep;
    size_t found = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kQueryCount; ++i)
        {
            // Clearing keeps the capacity, so allocations fade out once the arrays have held the
            // largest result.
            keep.fixtures.clear();
            keep.fractions.clear();
            const Vector2f& o = queries.origins[i];
            // Box2D casts between two points, so the direction is brought to unit length first;
            // otherwise the ray's length would vary with the random vector. This work is part of
            // the peer's time.
            const Vector2f end = o + queries.directions[i].Normalize() * kRayLength;
            world.RayCast(&keep, b2Vec2(o.x, o.y), b2Vec2(end.x, end.y));
            found += keep.fixtures.size();
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["hits"] = static_cast<double>(found) / state.iterations();
    state.SetItemsProcessed(state.iterations() * kQueryCount);
}

void BM_QueryOverlapCircle(benchmark::State& state)
{
    BuildWorld();
    const Queries& queries = TheQueries();
    std::vector<Collider2D*> colliders;
    size_t found = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kQueryCount; ++i)
            found += PhysicsQuery2D::OverlapCircleAll(queries.origins[i], kCircleRadius, Everything(), colliders);
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = static_cast<double>(found) / state.iterations();
    state.SetItemsProcessed(state.iterations() * kQueryCount);
}

void BM_Box2DQueryAABB(benchmark::State& state)
{
    BuildWorld();
    const Queries& queries = TheQueries();
    b2World& world = *GetPhysics2DWorld();
    KeepEveryFixture keep;
    size_t found = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kQueryCount; ++i)
        {
            keep.fixtures.clear();
            const Vector2f& o = queries.origins[i];
            // The square around the circle: an origin of (10, 10) gives 8.5 to 11.5 on both axes.
            // It takes in corners the circle misses, and Box2D reports fixtures by their enlarged
            // bounding boxes, so this count can exceed the engine's.
            b2AABB box;
            box.lowerBound.Set(o.x - kCircleRadius, o.y - kCircleRadius);
            box.upperBound.Set(o.x + kCircleRadius, o.y + kCircleRadius);
            world.QueryAABB(&keep, box);
            found += keep.fixtures.size();
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = static_cast<double>(found) / state.iterations();
    state.SetItemsProcessed(state.iterations() * kQueryCount);
}

BENCHMARK(BM_QueryRaycast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Box2DRayCast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryOverlapCircle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Box2DQueryAABB)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    // The strings must match the registered function names, so renaming a benchmark means changing
    // them here too.
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_QueryRaycast", "BM_Box2DRayCast",
                                     "Box2D's ray cast keeping every fixture, without the filters or the sort"},
                                    {"BM_QueryOverlapCircle", "BM_Box2DQueryAABB",
                                     "Box2D's box query keeping every fixture, without filters, sort or shape test"}});
}
