#pragma once
// OpenGL ES 2.0 forms of a shader's desktop GLSL programs. The player's ES
// device reads "!!GLES" texts, whose vertex inputs and matrices have names of
// their own instead of the desktop built-ins; the builder writes, beside each
// "opengl" sub-program whose text is "!!GLSL", a "gles " sub-program with the
// text translated. A text that uses a desktop built-in with no ES form gets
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

// The shader text with a "gles " sub-program after each translatable
// "opengl" GLSL one; unchanged when the text already has ES sub-programs.
std::string AddGLESSubPrograms(const std::string& shaderText);
} // namespace databuilder
