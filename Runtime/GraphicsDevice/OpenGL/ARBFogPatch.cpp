/*
 * Edits ARB assembly text in place to give a program fog, by an option line under the fragment
 * header or a second copy of the vertex line that writes the position, and leaves the text
 * untouched when it returns false.
 */
#include "Runtime/GraphicsDevice/OpenGL/ARBFogPatch.h"

bool AddARBFragmentFogOption(std::string& text, int fogMode)
{
    static const char* const kOptions[] = {"OPTION ARB_fog_linear;\n", "OPTION ARB_fog_exp;\n",
                                           "OPTION ARB_fog_exp2;\n"};
    if (fogMode < 1 || fogMode > 3 || text.find("OPTION ARB_fog_") != std::string::npos)
        return false;
    const size_t header = text.find("!!ARBfp1.0");
    if (header == std::string::npos)
        return false;
    size_t position = text.find_first_of("\n\r", header);
    if (position == std::string::npos)
        return false;
    // Skips blank lines and the second half of a CR LF break. The option has to stand before the
    // program's first statement.
    position = text.find_first_not_of("\n\r", position);
    text.insert(position == std::string::npos ? text.size() : position, kOptions[fogMode - 1]);
    return true;
}

bool PatchARBVertexFogCoordinate(std::string& text)
{
    if (text.find("result.fogcoord") != std::string::npos)
        return false;
    std::string found = "result.position.z";
    size_t at = text.find(found);
    const bool wholePosition = at == std::string::npos;
    if (wholePosition)
    {
        found = "result.position";
        at = text.find(found);
        if (at == std::string::npos)
            return false;
    }
    const size_t previousBreak = text.find_last_of("\n\r", at);
    const size_t lineStart = previousBreak == std::string::npos ? 0 : previousBreak + 1;
    const size_t lineEnd = text.find_first_of("\n\r", at);
    // A copied line is inserted after the break that ends it: without one there is no place for it.
    if (lineEnd == std::string::npos)
        return false;
    std::string copy = text.substr(lineStart, lineEnd - lineStart);
    // 15 is the length of "result.fogcoord", so the search resumes just behind each replacement.
    for (size_t position = copy.find(found); position != std::string::npos;
         position = copy.find(found, position + 15))
        copy.replace(position, found.size(), "result.fogcoord");
    // The last character is taken to be the semicolon, so "MOV result.position, R0;" becomes "MOV
    // result.fogcoord, R0.z;" and only the depth is written.
    if (wholePosition && !copy.empty())
    {
        copy.pop_back();
        copy += ".z;";
    }
    size_t insertAt = lineEnd + 1;
    if (text[lineEnd] == '\r' && insertAt < text.size() && text[insertAt] == '\n')
        ++insertAt;
    text.insert(insertAt, copy + "\n");
    return true;
}
