#pragma once
// The demo game's description (demo/game.json) as the end-to-end tests extend
// it: more script sources in its assembly and game objects that carry a script.
//
//   json game = DemoGameWithScripts({SHOWCASE_SCRIPT_SOURCE});
//   AddScriptedGameObject(game, "level0", "showcase", "Showcase", fields);   // fields of the behaviour

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>

// Its sources made absolute, the given ones added.
nlohmann::json DemoGameWithScripts(std::initializer_list<const char*> extraSources);

// A game object named objectName in file, with a Transform ("<name>Transform")
// and a behaviour ("<name>Behaviour") whose stored fields are behaviourFields
// (their "m_GameObject" is set here).
void AddScriptedGameObject(nlohmann::json& game, const char* file, const std::string& name,
                           const std::string& objectName, nlohmann::json behaviourFields);
