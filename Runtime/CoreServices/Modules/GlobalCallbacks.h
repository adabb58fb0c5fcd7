#pragma once
// Fixed lists of engine-event callbacks that modules (particles, physics,
// animation, sprites) fill at start-up and the player shell runs at the
// event: six slots each, run in slot order.
//
//   GetGlobalCallbacks().levelLoaded.Register(&ResetParticleSeeds);
//   ...
//   GetGlobalCallbacks().levelLoaded.Invoke();     // near the end of a level load
//
// Main thread only; nothing is locked.

class FixedCallbackArray
{
public:
    typedef void (*Callback)();
    static constexpr int kSlots = 6;

    // The first empty slot; a full list logs an error and keeps its six.
    void Register(Callback callback);
    // Empties every slot holding the callback.
    void Unregister(Callback callback);
    void Invoke() const;
    bool Contains(Callback callback) const;

private:
    Callback m_Slots[kSlots] = {};
};

// One list per engine event, in table order.
struct GlobalCallbacks
{
    // A level replaced the loaded ones (not additively).
    FixedCallbackArray levelLoaded;
    FixedCallbackArray animationEvents;
    // The scene objects of the old level were unloaded.
    FixedCallbackArray sceneUnloaded;
    FixedCallbackArray reserved3;
    FixedCallbackArray reserved4;
    // The graphics device was started.
    FixedCallbackArray graphicsInitialized;
};

GlobalCallbacks& GetGlobalCallbacks();
