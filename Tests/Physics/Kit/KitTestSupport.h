/*
 * Gives each test its own physics SDK and one scene with gravity down the y axis. SetUp makes the
 * SDK and then the scene, tests fill it through Floor and Body, Step advances it, and TearDown
 * releases the SDK. Errors and failed assertions from the SDK collect in the output member, which
 * tests may clear and inspect. The helpers use the scene, so they work only after SetUp has
 * succeeded.
 */
#pragma once
// The kit on its own, with a plain allocator and an output stream that keeps
// what the kit reported.

#include "Platform/PhysicsKit/NxActor.h"
#include "Platform/PhysicsKit/NxPhysicsSDK.h"
#include "Platform/PhysicsKit/NxScene.h"
#include "Platform/PhysicsKit/NxShape.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

class PlainAllocator : public NxUserAllocator
{
public:
    void* mallocDEBUG(size_t size, const char*, int) override { return std::malloc(size); }
    void* malloc(size_t size) override { return std::malloc(size); }
    void* realloc(void* memory, size_t size) override { return std::realloc(memory, size); }
    void free(void* memory) override { std::free(memory); }
};

class KeptOutput : public NxUserOutputStream
{
public:
    void reportError(NxErrorCode, const char* message, const char*, int) override { errors.push_back(message); }
    NxAssertResponse reportAssertViolation(const char* message, const char*, int) override
    {
        errors.push_back(message);
        // The SDK carries on after a failed assertion, so the test can look at the message instead
        // of being stopped.
        return NX_AR_CONTINUE;
    }
    void print(const char*) override {}
    std::vector<std::string> errors;
};

class KitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sdk = NxCreatePhysicsSDK(NX_PHYSICS_SDK_VERSION, &allocator, &output);
        ASSERT_NE(sdk, nullptr);
        NxSceneDesc desc;
        desc.gravity = NxVec3(0, -9.81f, 0);
        desc.flags = NX_SF_DISABLE_SCENE_MUTEX;
        scene = sdk->createScene(desc);
        ASSERT_NE(scene, nullptr);
    }
    void TearDown() override
    {
        // A fatal failure in SetUp still leads here, so the SDK may be null.
        if (sdk)
            sdk->release();
    }

    void Step(int steps = 1, float dt = 0.02f)
    {
        for (int i = 0; i < steps; ++i)
        {
            // The final true makes fetchResults wait for the step to end, so positions, velocities
            // and reports are up to date when Step returns. With the default dt, 50 steps are one
            // second.
            scene->simulate(dt);
            scene->flushStream();
            scene->fetchResults(NX_RIGID_BODY_FINISHED, true);
        }
    }

    // A static box whose top face is at y = 0.
    NxActor* Floor(float halfWidth = 10.0f)
    {
        NxBoxShapeDesc box;
        box.dimensions = NxVec3(halfWidth, 0.5f, halfWidth);
        NxActorDesc desc;
        desc.shapes.push_back(&box);
        desc.globalPose.t = NxVec3(0, -0.5f, 0);
        return scene->createActor(desc);
    }

    NxActor* Body(NxShapeDesc& shape, const NxVec3& position, float mass = 1.0f)
    {
        NxBodyDesc body;
        body.mass = mass;
        // Only a starting value: once the actor exists, updateMassFromShapes works out the inertia
        // from the shape, with density 0 and the whole mass given.
        body.massSpaceInertia = NxVec3(1, 1, 1);
        NxActorDesc desc;
        desc.body = &body;
        desc.shapes.push_back(&shape);
        desc.globalPose.t = position;
        NxActor* actor = scene->createActor(desc);
        if (actor)
            actor->updateMassFromShapes(0, mass);
        return actor;
    }

    // The SDK holds pointers to the allocator and the output. Both are members, so they outlive
    // its release in TearDown.
    PlainAllocator allocator;
    KeptOutput output;
    NxPhysicsSDK* sdk = nullptr;
    NxScene* scene = nullptr;
};
