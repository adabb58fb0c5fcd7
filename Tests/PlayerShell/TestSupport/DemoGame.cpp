/*
 * Extends the demo's JSON description in memory: one function reads it and appends script sources,
 * the other adds three linked objects to a file entry already in it.
 */
#include "Tests/PlayerShell/TestSupport/DemoGame.h"

using nlohmann::json;

json DemoGameWithScripts(std::initializer_list<const char*> extraSources)
{
    json game = ReadDemoDescription(ZARVO_DEMO_DESCRIPTION);
    json& assembly = game["scripts"]["assemblies"][0];
    // Appended as given: the folder prefix was applied while reading, so callers pass paths the
    // builder can open.
    for (const char* source : extraSources)
        assembly["sources"].push_back(source);
    return game;
}

void AddScriptedGameObject(json& game, const char* file, const std::string& name, const std::string& objectName,
                           json behaviourFields)
{
    behaviourFields["m_GameObject"] = "@" + name;
    // A path that matches no entry leaves the game unchanged.
    for (json& entry : game["files"])
        if (entry["path"] == file)
        {
            // The m_Component pairs start with numbers, so nlohmann makes them arrays; pairs
            // starting with strings become object members.
            entry["objects"].push_back(
                {{"name", name},
                 {"class", "GameObject"},
                 {"fields",
                  {{"m_Name", objectName},
                   {"m_IsActive", true},
                   {"m_Component", {{4, "@" + name + "Transform"}, {114, "@" + name + "Behaviour"}}}}}});
            entry["objects"].push_back(
                {{"name", name + "Transform"}, {"class", "Transform"}, {"fields", {{"m_GameObject", "@" + name}}}});
            entry["objects"].push_back(
                {{"name", name + "Behaviour"}, {"class", "MonoBehaviour"}, {"fields", behaviourFields}});
        }
}
