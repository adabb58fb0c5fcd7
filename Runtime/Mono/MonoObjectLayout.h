#pragma once
// Where the engine reads managed objects in place. Every such offset is derived
// here from the pointer size, and nowhere else.
//
// The runtime's object header is two pointers (the vtable and the
// synchronisation word), so the first instance field starts right after it.
// Strings keep a 32-bit length (in UTF-16 units) there, followed by the units.
// Arrays keep a bounds pointer and then their 32-bit length; the elements start
// at the next 8-byte boundary. A wrapper of an engine object (the engine
// assembly's Object class, laid out sequentially) keeps the native instance ID
// as its first field and the native object's address, pointer-aligned, as its
// second; classes whose first field is a native address (handles of native
// things) use the first-field offset for it.

#include <cstddef>
#include <cstdint>

namespace ManagedLayout
{
constexpr size_t kObjectHeaderSize = 2 * sizeof(void*);
constexpr size_t kFirstFieldOffset = kObjectHeaderSize;

constexpr size_t kStringLengthOffset = kObjectHeaderSize;
constexpr size_t kStringCharsOffset = kStringLengthOffset + sizeof(int32_t);

constexpr size_t kArrayBoundsOffset = kObjectHeaderSize;
constexpr size_t kArrayLengthOffset = kArrayBoundsOffset + sizeof(void*);
constexpr size_t kArrayElementsOffset = (kArrayLengthOffset + sizeof(uint32_t) + 7) & ~size_t(7);

constexpr size_t kWrapperInstanceIDOffset = kFirstFieldOffset;
constexpr size_t kWrapperCachedPtrOffset = (kWrapperInstanceIDOffset + sizeof(int32_t) + sizeof(void*) - 1) &
                                           ~(sizeof(void*) - 1);

// A boxed value starts right after the header.
constexpr size_t kBoxedValueOffset = kObjectHeaderSize;

// The engine assembly's Collision (a sequential class: relativeVelocity,
// rigidbody, collider, contacts) and ContactPoint (a sequential struct: point,
// normal, thisCollider, otherCollider; 40 bytes with 8-byte references).
constexpr size_t kCollisionRelativeVelocityOffset = kFirstFieldOffset;
constexpr size_t kCollisionRigidbodyOffset = (kCollisionRelativeVelocityOffset + 3 * sizeof(float) + sizeof(void*) - 1) &
                                             ~(sizeof(void*) - 1);
constexpr size_t kCollisionColliderOffset = kCollisionRigidbodyOffset + sizeof(void*);
constexpr size_t kCollisionContactsOffset = kCollisionColliderOffset + sizeof(void*);
constexpr size_t kContactPointPointOffset = 0;
constexpr size_t kContactPointNormalOffset = 12;
constexpr size_t kContactPointThisColliderOffset = (24 + sizeof(void*) - 1) & ~(sizeof(void*) - 1);
constexpr size_t kContactPointOtherColliderOffset = kContactPointThisColliderOffset + sizeof(void*);
constexpr size_t kContactPointSize = kContactPointOtherColliderOffset + sizeof(void*);

// The engine assembly's ControllerColliderHit (a sequential class: controller,
// collider, point, normal, moveDirection, moveLength, push).
constexpr size_t kControllerHitControllerOffset = kFirstFieldOffset;
constexpr size_t kControllerHitColliderOffset = kControllerHitControllerOffset + sizeof(void*);
constexpr size_t kControllerHitPointOffset = kControllerHitColliderOffset + sizeof(void*);
constexpr size_t kControllerHitNormalOffset = kControllerHitPointOffset + 12;
constexpr size_t kControllerHitMoveDirectionOffset = kControllerHitNormalOffset + 12;
constexpr size_t kControllerHitMoveLengthOffset = kControllerHitMoveDirectionOffset + 12;
constexpr size_t kControllerHitPushOffset = kControllerHitMoveLengthOffset + 4;

static_assert(sizeof(void*) != 8 || kContactPointSize == 40, "64-bit ContactPoint");

// The engine assembly's Collision2D (a sequential class: rigidbody, collider,
// contacts, relativeVelocity) and ContactPoint2D (a sequential struct: point,
// normal, otherCollider, collider; 32 bytes with 8-byte references).
// An AnimationEvent: its native record's address, then who made it (an int).
constexpr size_t kAnimationEventRecordOffset = kFirstFieldOffset;
constexpr size_t kAnimationEventSourceOffset = kFirstFieldOffset + sizeof(void*);

constexpr size_t kCollision2DRigidbodyOffset = kFirstFieldOffset;
constexpr size_t kCollision2DColliderOffset = kCollision2DRigidbodyOffset + sizeof(void*);
constexpr size_t kCollision2DContactsOffset = kCollision2DColliderOffset + sizeof(void*);
constexpr size_t kCollision2DRelativeVelocityOffset = kCollision2DContactsOffset + sizeof(void*);
constexpr size_t kContactPoint2DPointOffset = 0;
constexpr size_t kContactPoint2DNormalOffset = 8;
constexpr size_t kContactPoint2DOtherColliderOffset = 16;
constexpr size_t kContactPoint2DColliderOffset = kContactPoint2DOtherColliderOffset + sizeof(void*);
constexpr size_t kContactPoint2DSize = kContactPoint2DColliderOffset + sizeof(void*);

static_assert(sizeof(void*) != 8 || kContactPoint2DSize == 32, "64-bit ContactPoint2D");
static_assert(sizeof(void*) != 8 || (kFirstFieldOffset == 16 && kArrayLengthOffset == 24 &&
                                     kArrayElementsOffset == 32 && kStringLengthOffset == 16 &&
                                     kWrapperCachedPtrOffset == 24),
              "64-bit managed object layout");

template <typename T>
inline T& FieldAt(void* object, size_t offset)
{
    return *reinterpret_cast<T*>(static_cast<char*>(object) + offset);
}
template <typename T>
inline const T& FieldAt(const void* object, size_t offset)
{
    return *reinterpret_cast<const T*>(static_cast<const char*>(object) + offset);
}
} // namespace ManagedLayout
