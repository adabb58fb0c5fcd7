#pragma once
// Instance IDs and the modes in which objects are created: the small types that
// references and loaders need without the whole Object interface.

#include <cstdint>

// Names a live or loadable object. 0 names none. IDs given at run time are
// negative and even (-12, -14, ...); IDs of objects that belong to serialized
// files are positive and even, handed out by the object store before the object
// is loaded. Every ID is even, so references may tag an unresolved ID in bit 0.
typedef int32_t InstanceID;

// How a factory and Object::CreateByClassID enter a new object into the instance-ID map.
enum ObjectCreationMode
{
    // Entered into the map under its lock.
    kCreateObjectDefault = 0,
    // Created on the loading thread with an ID the object store chose: the store
    // enters it when it integrates the object on the main thread.
    kCreateObjectFromNonMainThread = 1,
    // Entered without the lock: only while no other thread can touch the map.
    kCreateObjectDefaultNoLock = 2,
};

// Load modes passed to Object::FinishLoading. They are bits: overrides test
// single bits, so kDidLoadThreaded also reads as kDidLoadFromDisk.
enum ObjectLoadMode
{
    kDefaultAwakeFromLoad = 0,         // finished from code; component of an inactive game object
    kDidLoadFromDisk = 1,              // loaded on the main thread by the object store
    kDidLoadFromThread = 2,            // read off the main thread (alone: an asset bundle made on load)
    kDidLoadThreaded = kDidLoadFromDisk | kDidLoadFromThread,  // integrated after a threaded load
    kInstantiateOrCreateFromCodeAwakeFromLoad = 4,  // after copying serialized data or adding a component
    kActivateAwakeFromLoad = 8,        // component started by an activation
    kDidApplyAnimationProperties = 16, // an animation wrote serialized fields of the object
};
