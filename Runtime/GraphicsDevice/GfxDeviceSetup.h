#pragma once
// Choosing and creating the process's one graphics device. The command-line
// parser calls ParseGfxDeviceOptions once; graphics start-up calls
// InitializeGfxDevice once, and shutdown DestroyGfxDevice.
//
//   ParseGfxDeviceOptions();
//   if (!InitializeGfxDevice()) ... fatal ...
//   ...
//   DestroyGfxDevice();

#include "Runtime/GraphicsDevice/GfxDeviceRenderer.h"

#include <cstddef>
#include <cstdint>

class GfxDevice;

// How the current device relates to the real one.
enum GfxThreadingMode
{
    kGfxThreadingModeDirect = 0,       // the real device is the current device
    kGfxThreadingModeThreaded = 1,     // a client; a worker thread runs the real device
    kGfxThreadingModeNonThreaded = 2,  // a client whose commands run on the main thread
};
// Requested threading mode when no option names one.
constexpr int kGfxRequestedThreadingAutomatic = 3;

// Creation flags of CreateClientGfxDevice.
enum GfxCreationFlags : uint32_t
{
    kGfxCreateThreaded = 1 << 0,
    kGfxCreateReferenceRasterizer = 1 << 1,
    kGfxCreateDirect = 1 << 2,  // no client: the real device is returned
    // A client without a device of its own, over a memory block a far side
    // shares: it asks that side for the capabilities and is returned.
    kGfxCreateNoDevice = 1 << 3,
    kGfxCreateNoWorkerThread = 1 << 4,  // a client whose commands run on the calling thread
};

void SetGfxThreadingMode(GfxThreadingMode mode);
GfxThreadingMode GetGfxThreadingMode();

// Reads "-force-gfx-direct", "-force-gfx-st", "-force-gfx-mt", the kind options
// ("-force-d3d9", "-force-opengl", "-force-d3d11", "-force-gles20",
// "-force-gles30"; the last of those in that order wins) and "-force-d3d9-ref".
void ParseGfxDeviceOptions();
int GetRequestedGfxThreadingMode();
// kGfxRendererAutomatic when no kind is forced.
GfxDeviceRenderer GetForcedGfxDeviceKind();
// Batch mode forces the null device before graphics start-up.
void SetForcedGfxDeviceKind(GfxDeviceRenderer kind);
bool IsGfxReferenceRasterizerForced();
// Back to the state before any option was read.
void ResetGfxDeviceOptions();

// The creation flags for a requested threading mode on a machine with
// processorCount processors; interactiveRun: neither batch mode nor automated.
uint32_t ChooseGfxCreationFlags(int requestedThreadingMode, bool referenceRasterizer, int processorCount,
                                bool interactiveRun);

// The flags a forced kind is created with.
uint32_t GetForcedKindCreationFlags(GfxDeviceRenderer kind, uint32_t flags);

// How a kind's device is made when a build supplies it (a player build with
// a device of its own, a test build); null gives the kind back to the
// built-in creation.
typedef GfxDevice* (*GfxDeviceCreateFunction)(bool referenceRasterizer);
void SetGfxDeviceCreateFunction(GfxDeviceRenderer kind, GfxDeviceCreateFunction create);
// Whether this player makes devices of the kind: the null device and OpenGL,
// and the kinds given a create function.
bool IsGfxDeviceKindBuilt(GfxDeviceRenderer kind);

// A started device of the kind, or null when the kind is unknown, not part of
// this player, or the device cannot start.
GfxDevice* CreateGfxDevice(GfxDeviceRenderer kind, bool referenceRasterizer);
// The device the engine calls for this kind and flags (commandStreamSize 0:
// the default size): the real device itself with kGfxCreateDirect, or for a
// device that can run threaded a client in front of it. realDevice, when
// given (made with ZARVO_NEW, label kMemGfxDevice), is used instead of
// creating one of the kind; the result owns it. With kGfxCreateNoDevice the
// client writes into externalStream (commandStreamSize bytes, the caller's,
// see GfxDeviceClient.h) and no device is made.
GfxDevice* CreateClientGfxDevice(GfxDeviceRenderer kind, uint32_t flags, size_t commandStreamSize,
                                 GfxDevice* realDevice, void* externalStream = nullptr);

// Chooses, creates and installs the device: the forced kind first, then
// OpenGL, OpenGL ES 3.0 and OpenGL ES 2.0. The Direct3D kinds are tried only
// when forced (the player settings' Direct3D 11 wish shapes that device, it
// does not select it). False when no kind could start, and at once when a
// forced Direct3D 9 reference device cannot; the reasons are in the start-up
// messages.
bool InitializeGfxDevice();

// Frees the current (or the real) device and clears its pointer.
void DestroyGfxDevice();
void DestroyRealGfxDevice();

// Returns once the device has executed everything sent to it.
void GfxDeviceWaitForIdle();
