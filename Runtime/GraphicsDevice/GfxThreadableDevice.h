#pragma once
// A device that can run behind a threaded client: its calls may come from the
// worker thread, so it must be able to move to the thread that drives it.

#include "Runtime/GraphicsDevice/GfxDevice.h"

class GfxThreadableDevice : public GfxDevice
{
public:
    GfxThreadableDevice() { m_IsThreadable = true; }

    // Makes the device usable from the calling thread (an OpenGL device makes
    // its context current there). The worker calls it with true when it
    // starts; the main thread once with false after creation.
    virtual void ActivateOnCurrentThread(bool isWorker) = 0;
};
