// Presets: every input's value as one line-oriented text. Numbers are written
// and read with "." as the decimal point whatever the process's locale, so a
// preset written under one locale is read back whole under any other.

#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"

#include "Runtime/ProceduralMaterials/ProceduralTexture.h"
#include "Runtime/Shaders/Shader.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace
{
// "%f" with six decimals, independent of the locale.
std::string PresetFloat(float value)
{
    char buffer[64];
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer, double(value), std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

// The number's text after blanks and a plus sign, which the C readers skip
// and the locale-free ones do not.
const char* NumberStart(const std::string& text)
{
    size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    if (start < text.size() && text[start] == '+')
        ++start;
    return text.data() + start;
}

// A decimal number's leading part, as strtod reads it in the "C" locale; 0 when none.
float PresetNumber(const std::string& text)
{
    double value = 0.0;
    std::from_chars(NumberStart(text), text.data() + text.size(), value, std::chars_format::general);
    return float(value);
}

// The integer value of a decimal text's leading part ("%d" as atoi reads it); 0 when none.
long PresetInteger(const std::string& text)
{
    long value = 0;
    std::from_chars(NumberStart(text), text.data() + text.size(), value);
    return value;
}
} // namespace

std::string ProceduralMaterial::GetPreset() const
{
    std::string text = "<sbspresets formatversion=\"1.0\" count=\"1\">\n"
                       " <sbspreset pkgurl=\"\" description=\"\" label=\"\">\n";
    for (const SubstanceInput& input : m_Inputs)
    {
        std::string values;
        const int n = input.internalType == 5 ? 0 : SubstanceComponentCount(input.internalType);
        for (int c = 0; c < n; ++c)
        {
            if (c)
                values += ",";
            values += IsSubstanceIntegerType(input.internalType)
                          ? std::to_string(SubstanceTruncatedInt(input.value.scalar[c]))
                          : PresetFloat(input.value.scalar[c]);
        }
        text += " <presetinput identifier=\"" + input.name + "\" uid=\"" +
                std::to_string(int(input.internalIdentifier)) + "\" type=\"" + std::to_string(input.internalType) +
                "\" value=\"" + values + "\"/>\n";
    }
    text += " </sbspreset>\n</sbspresets>\n";
    return text;
}

std::string ProceduralMaterial::ReadPresetLine(size_t& position, const std::string& text)
{
    if (position >= text.size())
    {
        position = text.size();
        return std::string();
    }
    const size_t end = text.find('\n', position);
    std::string line = text.substr(position, end == std::string::npos ? std::string::npos : end - position);
    position = end == std::string::npos ? text.size() : end + 1;
    return line;
}

int ProceduralMaterial::ParsePresetAttribute(const std::string& line, const std::string& attribute,
                                             std::vector<std::string>& values)
{
    values.clear();
    const size_t at = line.find(attribute);
    if (at == std::string::npos)
        return 0;
    const std::string rest = line.substr(at + attribute.size());
    if (rest.size() < 3 || rest[0] != '=' || rest[1] != '"')
        return 0;
    std::string piece;
    for (size_t i = 2; i < rest.size() && rest[i] != '"'; ++i)
    {
        if (rest[i] == ',')
        {
            values.push_back(piece);
            piece.clear();
        }
        else
            piece += rest[i];
    }
    if (!piece.empty())
        values.push_back(piece);
    return int(values.size());
}

bool ProceduralMaterial::SetPreset(const std::string& preset)
{
    size_t position = 0;
    if (ReadPresetLine(position, preset).find("formatversion=\"1.0\"") == std::string::npos)
        return false;
    std::vector<std::string> identifier, type, values;
    while (position < preset.size())
    {
        const std::string line = ReadPresetLine(position, preset);
        if (line.find("/sbspreset") != std::string::npos)
            break;
        if (line.find("presetinput") == std::string::npos)
            continue;
        if (ParsePresetAttribute(line, "identifier", identifier) != 1)
            continue;
        const SubstanceInput* input = FindInput(identifier[0]);
        if (!input || input->name == "$normalformat" || input->name == "$outputsize")
            continue;
        if (ParsePresetAttribute(line, "type", type) != 1 || PresetInteger(type[0]) != input->internalType ||
            input->internalType == 5)
            continue;
        const int n = SubstanceComponentCount(input->internalType);
        if (n == 0 || ParsePresetAttribute(line, "value", values) != n)
            continue;
        float components[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int c = 0; c < n; ++c)
            components[c] = PresetNumber(values[size_t(c)]);
        SetInputValue(input->name, components);
    }
    RebuildTextures();
    return true;
}
