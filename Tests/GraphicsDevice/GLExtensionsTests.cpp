/*
 * Checks the string parsing behind OpenGL feature detection: looking up one name in a
 * space-separated extension list, and reading version numbers out of version strings. The
 * functions take plain text, so no GL context is needed.
 */
#include "Runtime/GraphicsDevice/OpenGL/GLExtensions.h"

#include <gtest/gtest.h>

TEST(GLExtensions, FindsOnlyWholeTokens)
{
    struct Case
    {
        const char* extensions;
        const char* name;
        bool found;
    };
    // A match must be bounded by spaces or the ends of the list, and a rejected prefix such as
    // GL_EXT_texture3DX must not stop the search before the real token. A name that is empty or
    // contains a space is never found.
    const Case cases[] = {
        {"GL_ARB_multitexture GL_EXT_texture3D", "GL_EXT_texture3D", true},
        {"GL_EXT_texture3D GL_ARB_multitexture", "GL_EXT_texture3D", true},
        {"GL_EXT_texture3DX GL_ARB_multitexture", "GL_EXT_texture3D", false},
        {"GL_EXT_texture3DX GL_EXT_texture3D", "GL_EXT_texture3D", true},
        {"XGL_EXT_texture3D", "GL_EXT_texture3D", false},
        {"GL_A GL_B", "GL_A GL_B", false},
        {"GL_A", "", false},
        {"GL_A", nullptr, false},
        {nullptr, "GL_A", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HasExtensionToken(c.extensions, c.name), c.found)
            << (c.extensions ? c.extensions : "(null)") << " / " << (c.name ? c.name : "(null)");
}

TEST(GLExtensions, ParsesVersionStrings)
{
    // The combined number is major * 10 + minor, so "2.1.8787" gives 2 * 10 + 1 = 21.
    EXPECT_EQ(ParseGLVersion("2.1.8787").version, 21);
    EXPECT_EQ(ParseGLVersion("1.4 Vendor").version, 14);
    const GLVersion mesa = ParseGLVersion("4.5 (Compatibility Profile) Mesa 22.3.6");
    EXPECT_EQ(mesa.major, 4);
    EXPECT_EQ(mesa.minor, 5);
    EXPECT_EQ(ParseGLVersion(nullptr).version, 0);

    const GLDriverVersion build = ParseGLDriverVersion("2.1.8787");
    EXPECT_TRUE(build.threePart);
    EXPECT_EQ(build.build, 8787);
    EXPECT_FALSE(ParseGLDriverVersion("4.5 (Compatibility Profile)").threePart);
}
