#pragma once
// The per-frame steps of the modules that a player build may lack (physics,
// 2D physics, animator, legacy animation, navigation, UI canvases). Each module
// fills its slots once, during engine initialisation and before the first
// frame, and never clears them; PlayerLoop calls a slot only when it is filled.
// Nothing locks the table: it is written before frames run and read on the
// main thread only.
//
//   static void SimulatePhysics() { ... }
//   static struct FillPhysicsHooks
//   {
//       FillPhysicsHooks() { GetPlayerLoopHooks().PhysicsFixedSimulate = SimulatePhysics; }
//   } s_FillPhysicsHooks;
//
// Where each slot runs in a frame (see PlayerLoop.h for the whole order):
//   CanvasPreFrame                early, after the caches are trimmed
//   PhysicsPausedUpdate           before the fixed steps, only while the time scale is 0
//   PhysicsBeforeFirstFixedStep   before the first fixed step of a frame that has one
//   AnimatorFixedPrePhysics       each fixed step, after the scripts' FixedUpdate
//   LegacyAnimationUpdate         each fixed step (after AnimatorFixedPrePhysics) and each
//                                 frame (between AnimatorUpdatePre and AnimatorUpdatePost);
//                                 the module tells them apart by the time manager's fixed flag
//   PhysicsFixedSimulate          each fixed step, after animation
//   Physics2DFixedStep            each fixed step, after the physics simulation
//   AnimatorFixedPostPhysics      each fixed step, after the 2D physics step
//   PhysicsAfterFixedSteps        once, after the last fixed step
//   Physics2DAfterFixedSteps      once, after PhysicsAfterFixedSteps
//   NavigationUpdate              before the scripts' Update
//   AnimatorUpdatePre, AnimatorUpdatePost   after the Update delayed calls
//   PhysicsPreRender              before rendering, while the device is usable
//   CanvasCameraTargets, CanvasSendWillRender, CanvasWorldSpacePass,
//   CanvasScreenCameraPass        before rendering, in this order
//   CanvasRenderOverlays          inside the frame render, after the cameras
// The fixed-step and animation slots run only while the game plays.

typedef void (*PlayerLoopHook)();

struct PlayerLoopHooks
{
    PlayerLoopHook AnimatorFixedPostPhysics = nullptr;
    PlayerLoopHook AnimatorUpdatePost = nullptr;
    PlayerLoopHook AnimatorUpdatePre = nullptr;
    PlayerLoopHook AnimatorFixedPrePhysics = nullptr;
    PlayerLoopHook PhysicsFixedSimulate = nullptr;
    PlayerLoopHook PhysicsAfterFixedSteps = nullptr;
    PlayerLoopHook PhysicsPausedUpdate = nullptr;
    PlayerLoopHook PhysicsPreRender = nullptr;
    PlayerLoopHook PhysicsBeforeFirstFixedStep = nullptr;
    PlayerLoopHook Physics2DAfterFixedSteps = nullptr;
    PlayerLoopHook Physics2DFixedStep = nullptr;
    PlayerLoopHook NavigationUpdate = nullptr;
    PlayerLoopHook LegacyAnimationUpdate = nullptr;
    PlayerLoopHook CanvasWorldSpacePass = nullptr;
    PlayerLoopHook CanvasScreenCameraPass = nullptr;
    PlayerLoopHook CanvasRenderOverlays = nullptr;
    PlayerLoopHook CanvasPreFrame = nullptr;
    PlayerLoopHook CanvasCameraTargets = nullptr;
    PlayerLoopHook CanvasSendWillRender = nullptr;
};

// The process-wide table; constant-initialised, so static initialisers may fill it in any order.
PlayerLoopHooks& GetPlayerLoopHooks();
