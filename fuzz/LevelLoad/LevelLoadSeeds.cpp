// Seeds: the level of FuzzSupport/LevelSeeds.h in several stored formats, and
// a level whose Transform lists its sibling's game object, not its Transform,
// among its children.

#include "fuzz/FuzzSupport/LevelSeeds.h"

#include <string>

namespace
{
// Writes two level seeds through WriteSeedVariants, which is handed a function that fills a
// builder with objects. The one here makes a parent and a stray game object, each with its
// Transform, whose links disagree. Objects name each other with "@" and the name they were added
// under, and may do so before the named object is added, as the parent does with its Transform.
bool AddGameObjectAsChild(databuilder::DataBuilder& builder, const std::string& file)
{
    bool ok = CheckSeedObject(builder, builder.AddObject(file, "parent", "GameObject",
                                                         {{"m_Name", "Parent"},
                                                          {"m_IsActive", true},
                                                          {"m_Component", {{4, "@parentTransform"}}}}));
    // The child entry names the game object "stray", while strayTransform below still names this
    // Transform as its father.
    ok &= CheckSeedObject(builder, builder.AddObject(file, "parentTransform", "Transform",
                                                     {{"m_GameObject", "@parent"}, {"m_Children", {"@stray"}}}));
    ok &= CheckSeedObject(builder, builder.AddObject(file, "stray", "GameObject",
                                                     {{"m_Name", "Stray"},
                                                      {"m_IsActive", true},
                                                      {"m_Component", {{4, "@strayTransform"}}}}));
    ok &= CheckSeedObject(builder, builder.AddObject(file, "strayTransform", "Transform",
                                                     {{"m_GameObject", "@stray"}, {"m_Father", "@parentTransform"}}));
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    bool ok = WriteSeedVariants(folder, "level", AddSeedLevel);
    // With &= the second seed is written even if the first failed, and either failure gives exit
    // code 1.
    ok &= WriteSeedVariants(folder, "game-object-as-child", AddGameObjectAsChild);
    return ok ? 0 : 1;
}
