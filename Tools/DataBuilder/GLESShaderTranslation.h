#pragma once
// OpenGL ES forms of a shader's desktop GLSL programs. The player's ES 2.0
// device reads "!!GLES" texts and its ES 3.0 device "!!GLES3" ones, whose vertex inputs and matrices have names of
// their own instead of the desktop built-ins; the builder writes, beside each
// "opengl" sub-program whose text is "!!GLSL", a "gles " sub-program with the
// text translated to GLSL ES 1.00 and a "gles3 " one in GLSL ES 3.00. A text that uses a desktop built-in with no ES form gets
// none, and the player falls back for that pass as it does for any shader
// without a program for its device.
//
//   std::string text = AddGLESSubPrograms(shaderText);

#include <string>

namespace databuilder
{
// The text of one desktop program ("!!GLSL\n..."), as "!!GLES\n...": the
// built-in attributes and matrices replaced by the ES device's names and
// declared where they are used. False (out untouched) when it is no GLSL
// text or uses a built-in the ES device does not provide.
bool TranslateGLSLToGLES(const std::string& glsl, std::string& out);

// The same in the 3.00 forms ("!!GLES3\n#version 300 es\n..."): vertex
// inputs and varyings are "in" and "out", the look-ups are "texture" and
// its kin (level look-ups in every stage), the fragment colour is
// "_glesFragColor", and the shared lines head each stage, since a varying is
// declared differently in the two.
bool TranslateGLSLToGLES3(const std::string& glsl, std::string& out);

// The shader text with a "gles3 " and a "gles " sub-program after each
// translatable "opengl" GLSL one; a language the text already has
// sub-programs for is left as written.
std::string AddGLESSubPrograms(const std::string& shaderText);
} // namespace databuilder
