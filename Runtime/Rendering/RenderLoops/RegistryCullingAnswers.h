#pragma once
// What camera culling reads of the scene, answered from the renderer scene
// registry: its dynamic nodes and this frame's intermediate renderers as
// culling lists, visibility notifications, and "OnWillRenderObject" to the
// renderer's game object. The render manager installs it while it exists.

// Installs (true) or removes (false) the answers.
void InstallRegistryCullingAnswers(bool install);
