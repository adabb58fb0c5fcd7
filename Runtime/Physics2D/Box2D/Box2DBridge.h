#pragma once
// The one way into Box2D: the player's 2D physics was written against Box2D
// 2.3 and runs on 2.4.1 (built from Debian's source with our patch, see
// external/patches/README.md). What differs is bridged here and in the callers
// that own the objects:
//   - one header, <box2d/box2d.h> (and the time of impact it leaves out);
//   - SetEnabled/IsEnabled stand for 2.3's SetActive/IsActive;
//   - user data is the structs' `pointer` member: a b2Body carries its
//     Rigidbody2D (or nothing for the ground body), a b2Fixture its Collider2D;
//   - the tuning values are the patch's run-time variables (b2_toiBaumgarte is
//     the time-of-impact Baumgarte factor, b2_velocityThreshold the world-wide
//     restitution threshold);
//   - Box2D recomputes a body's mass from densities after CreateFixture,
//     DestroyFixture, SetType and SetFixedRotation: Rigidbody2D::RecomputeMassData
//     follows each of them, so our mass data always wins.
// Include this only in .cpp files: Box2D's headers stay out of the engine's.

#include <box2d/box2d.h>
// Not in box2d.h; the shape casts sweep with it.
#include <box2d/b2_time_of_impact.h>

class Rigidbody2D;

inline Rigidbody2D* GetRigidbody2D(b2Body& body)
{
    return reinterpret_cast<Rigidbody2D*>(body.GetUserData().pointer);
}
