#pragma once
// The controller an Animator plays one clip with when it has no controller
// asset: one layer, one looping state named after the clip, whose blend tree
// is a single leaf of the clip. Built with the state machine's run-time
// constructors, in the caller's allocator.
//
//   ControllerConstant* controller = BuildOneClipController("Walk", memory);
//   AnimationSetBindings* set = CreateAnimationSetBindings(controller, &walkSource, 1, memory);

class RuntimeAllocator;
struct ControllerConstant;

// Null when memory ran out.
ControllerConstant* BuildOneClipController(const char* clipName, RuntimeAllocator& allocator);
