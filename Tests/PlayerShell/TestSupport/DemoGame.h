#pragma once
// The demo game's description (demo/game.json) as the end-to-end tests extend
// it: more script sources in its assembly and game objects that carry a script.
//
//   json game = DemoGameWithScripts({SHOWCASE_SCRIPT_SOURCE});
//   AddScriptedGameObject(game, "level0", "showcase", "Showcase", fields);   // fields of the behaviour

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

// The description at path with its script sources and texture images made
// absolute, so that it builds from any folder.
inline nlohmann::json ReadDemoDescription(const std::string& path)
{
    std::ifstream file(path);
    nlohmann::json game = nlohmann::json::parse(file);
    const std::string folder = std::filesystem::path(path).parent_path();
    for (auto& source : game["scripts"]["assemblies"][0]["sources"])
        source = folder + "/" + source.get<std::string>();
    for (auto& described : game["files"])
        for (auto& object : described["objects"])
            if (object.contains("texture") && object["texture"].contains("image"))
                object["texture"]["image"] = folder + "/" + object["texture"]["image"].get<std::string>();
    for (auto& plain : game["plainFiles"])
        if (plain["bytes"].is_object() && plain["bytes"].contains("file"))
            plain["bytes"]["file"] = folder + "/" + plain["bytes"]["file"].get<std::string>();
    return game;
}

// Its sources made absolute, the given ones added.
nlohmann::json DemoGameWithScripts(std::initializer_list<const char*> extraSources);

// A game object named objectName in file, with a Transform ("<name>Transform")
// and a behaviour ("<name>Behaviour") whose stored fields are behaviourFields
// (their "m_GameObject" is set here).
void AddScriptedGameObject(nlohmann::json& game, const char* file, const std::string& name,
                           const std::string& objectName, nlohmann::json behaviourFields);
