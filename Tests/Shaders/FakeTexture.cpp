/*
 * Keeps FakeTexture's class implementation in one source file, outside the shared fixture header.
 */
#include "Tests/Shaders/ShaderRuntimeFixture.h"

IMPLEMENT_CLASS(FakeTexture)
