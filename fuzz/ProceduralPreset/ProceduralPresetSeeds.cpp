// Seeds: the preset the target's material writes, one with changed values
// (and lines it skips), and one cut before its closing lines.

#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"
#include "Runtime/Scene/Destruction/DestroyObject.h"
#include "Runtime/Shaders/Shader.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"
#include "fuzz/ProceduralPreset/PresetMaterial.h"

#include <string>

// Fills a material with the target's own inputs, saves the preset it writes, then derives the
// other seeds from a literal text and from half of the written one. The engine has to be started
// before the material is made.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    auto* material = NewResetObject<ProceduralMaterial>();
    FillPresetInputs(*material);
    const std::string written = material->GetPreset();
    bool ok = WriteSeed(folder, "written", written);
    // Names, uids and types follow FillPresetInputs, where uids count from 1, so i4 is 9. The
    // value 9.75 lies outside f1's clamp of -2 to 2, 4 is an item of i1's enumeration, and i4 gets
    // three values.
    const std::string changed = "<sbspresets formatversion=\"1.0\" count=\"1\">\n"
                                " <sbspreset pkgurl=\"\" description=\"\" label=\"\">\n"
                                " <presetinput identifier=\"f2\" uid=\"2\" type=\"1\" value=\"1.5,-3e2\"/>\n"
                                " <presetinput identifier=\"i1\" uid=\"5\" type=\"4\" value=\"4\"/>\n"
                                " <presetinput identifier=\"i4\" uid=\"9\" type=\"10\" value=\"1,2,3\"/>\n"
                                " <presetinput identifier=\"f1\" uid=\"1\" type=\"0\" value=\"9.75\"/>\n"
                                " </sbspreset>\n</sbspresets>\n";
    ok &= WriteSeed(folder, "changed", changed);
    // Halving by length can end the text anywhere, even inside a tag.
    ok &= WriteSeed(folder, "cut", written.substr(0, written.size() / 2));
    DestroyOneObject(material);
    return ok ? 0 : 1;
}
