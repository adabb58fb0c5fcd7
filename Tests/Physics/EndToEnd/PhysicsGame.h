#pragma once
// A small game for the physics end-to-end runs: the demo's global managers, one
// level in mainData, game objects with physics components described in a few
// lines, and the test's C# scripts on a controller object. The scripts end the
// run with Application.Quit.
//
//   PhysicsGame game;
//   game.Manager("PhysicsManager")["m_Gravity"] = {0, -20, 0};
//   game.Object("floor", {0, -0.5f, 0}).Box({20, 1, 20});
//   game.Script("Probe", kProbeSource);
//   std::string description = game.Write(folder);

#include "Tests/PlatformServices/TestSupport/FileHelpers.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

class PhysicsGame
{
public:
    using json = nlohmann::json;

    // One game object under construction; its components are added in call order.
    class ObjectBuilder
    {
    public:
        ObjectBuilder(PhysicsGame& game, std::string name) : m_Game(game), m_Name(std::move(name)) {}

        ObjectBuilder& Scale(std::vector<float> scale)
        {
            m_Game.Find(m_Name + "Transform")["fields"]["m_LocalScale"] = scale;
            return *this;
        }
        ObjectBuilder& Parent(const std::string& parent)
        {
            m_Game.Find(m_Name + "Transform")["fields"]["m_Father"] = "@" + parent + "Transform";
            m_Game.Find(parent + "Transform")["fields"]["m_Children"].push_back("@" + m_Name + "Transform");
            return *this;
        }
        ObjectBuilder& Layer(int layer)
        {
            m_Game.Find(m_Name)["fields"]["m_Layer"] = layer;
            return *this;
        }
        // A component of the class (by ID and name) with its stored fields.
        ObjectBuilder& Component(int classID, const std::string& className, json fields = json::object())
        {
            const std::string name = m_Name + className + std::to_string(m_Game.m_Counter++);
            m_Last = name;
            fields["m_GameObject"] = "@" + m_Name;
            m_Game.Objects().push_back({{"name", name}, {"class", className}, {"fields", fields}});
            m_Game.Find(m_Name)["fields"]["m_Component"].push_back({classID, "@" + name});
            return *this;
        }
        ObjectBuilder& Box(std::vector<float> size, json fields = json::object())
        {
            fields["m_Size"] = size;
            return Component(65, "BoxCollider", fields);
        }
        ObjectBuilder& Sphere(float radius, json fields = json::object())
        {
            fields["m_Radius"] = radius;
            return Component(135, "SphereCollider", fields);
        }
        ObjectBuilder& Body(json fields = json::object()) { return Component(54, "Rigidbody", fields); }
        // The script component of a class given to PhysicsGame::Script.
        ObjectBuilder& Behaviour(const std::string& className)
        {
            return Component(114, "MonoBehaviour", {{"m_Enabled", 1}, {"m_Script", "@" + className + "Script"}});
        }

        // The reference to the component added last ("@" + its name).
        std::string Last() const { return "@" + m_Last; }

    private:
        PhysicsGame& m_Game;
        std::string m_Name;
        std::string m_Last;
    };

    PhysicsGame()
    {
        std::ifstream demoFile(ZARVO_DEMO_DESCRIPTION);
        const json demo = json::parse(demoFile);
        json managers = json::array();
        for (const json& object : demo["files"][0]["objects"])
        {
            if (object["class"] == "GameObject")
                break;
            json manager = object;
            if (manager["class"] == "BuildSettings")
                manager["fields"]["levels"] = {"Assets/Scenes/Physics.scene"};
            if (manager["class"] == "PlayerSettings")
                manager["fields"]["productName"] = "Physics";
            if (manager["class"] == "ResourceManager")
                manager["fields"] = json::object();
            // The demo's network prefabs live in its own files.
            if (manager["class"] == "NetworkManager")
                manager["fields"].erase("m_AssetToPrefab");
            managers.push_back(manager);
        }
        m_Game = {{"files",
                   {{{"path", "mainData"}, {"objects", managers}}, {{"path", "sharedassets0.assets"}, {"objects", json::array()}}}},
                  {"builtinResources", true},
                  {"managed", {{"engineAssembly", true}}},
                  {"mono", true},
                  {"scripts",
                   {{"managerFile", "mainData"},
                    {"assemblies", {{{"name", "Assembly-CSharp.dll"}, {"sources", json::array()}, {"references", json::array()}}}},
                    {"classes", json::array()}}}};
    }

    json& Manager(const std::string& className)
    {
        for (json& object : Objects())
            if (object["class"] == className)
                return object["fields"];
        throw std::runtime_error("no manager " + className);
    }

    // A game object with a Transform at the position.
    ObjectBuilder Object(const std::string& name, std::vector<float> position)
    {
        Objects().push_back({{"name", name},
                             {"class", "GameObject"},
                             {"fields", {{"m_Name", name}, {"m_IsActive", true}, {"m_Component", {{4, "@" + name + "Transform"}}}}}});
        Objects().push_back({{"name", name + "Transform"},
                             {"class", "Transform"},
                             {"fields", {{"m_GameObject", "@" + name}, {"m_LocalPosition", position}}}});
        return ObjectBuilder(*this, name);
    }

    // An asset object of the class (a PhysicMaterial, ...) that components name as "@" + name.
    void Asset(const std::string& name, const std::string& className, json fields)
    {
        fields["m_Name"] = name;
        Objects().push_back({{"name", name}, {"class", className}, {"fields", fields}});
    }

    // The objects of another file of the game, made when missing (prefabs in
    // "resources.assets", which the resource manager's container names).
    json& FileObjects(const std::string& path)
    {
        for (json& file : m_Game["files"])
            if (file["path"] == path)
                return file["objects"];
        m_Game["files"].push_back({{"path", path}, {"objects", json::array()}});
        return m_Game["files"].back()["objects"];
    }

    // An object as the data builder describes it, with keys beyond its fields
    // (a movie, the clip of its sound track).
    void Described(json object) { Objects().push_back(std::move(object)); }

    // A script class whose source is written next to the description; it can
    // then be put on objects with Behaviour.
    void Script(const std::string& className, const std::string& source)
    {
        m_Scripts.emplace_back(className, source);
        m_Game["scripts"]["classes"].push_back({{"name", className + "Script"}, {"file", "mainData"}, {"class", className},
                                                {"namespace", ""}, {"assembly", "Assembly-CSharp.dll"},
                                                {"executionOrder", 0}});
    }

    // Writes the scripts and the description into the folder; the description's path.
    std::string Write(const std::string& folder)
    {
        for (const auto& [className, source] : m_Scripts)
        {
            const std::string path = folder + "/" + className + ".cs";
            WriteTextFile(path, source);
            m_Game["scripts"]["assemblies"][0]["sources"].push_back(path);
        }
        const std::string path = folder + "/physics-game.json";
        WriteTextFile(path, m_Game.dump(1));
        return path;
    }

private:
    json& Objects() { return m_Game["files"][0]["objects"]; }
    json& Find(const std::string& name)
    {
        for (json& object : Objects())
            if (object["name"] == name)
                return object;
        throw std::runtime_error("no object " + name);
    }

    json m_Game;
    std::vector<std::pair<std::string, std::string>> m_Scripts;
    int m_Counter = 0;
};
