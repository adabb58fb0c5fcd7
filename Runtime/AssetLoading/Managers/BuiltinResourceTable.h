#pragma once
// The player's own default assets (shaders, meshes, fonts, textures, scripts),
// named by (name, class) and stored in the built-in resource file of the data
// folder. Engine code asks for one by name; the object is read from the file
// on first use:
//
//   Object* cube = GetBuiltinResourceTable().GetResource(ClassID(Mesh), "Cube.fbx");
//
// The table is empty until engine start-up registers the default resources;
// every lookup misses quietly until then.

#include "Runtime/ObjectModel/Object/InstanceID.h"

#include <string>
#include <vector>

class Object;

class BuiltinResourceTable
{
public:
    struct Entry
    {
        const char* name;  // static text
        int classID;
        int localFileID;
        InstanceID instanceID;
    };

    // Fills the table from the built-in list; every class it names must be registered.
    void RegisterDefaultResources();
    // The resource of exactly this class and name; null when there is none
    // (quietly) or when its object cannot be loaded or is of another class (logged).
    Object* GetResource(int classID, const char* name) const;

    bool IsReady() const { return m_Ready; }
    const std::vector<Entry>& GetEntries() const { return m_Entries; }
    const std::string& GetResourceFile() const { return m_ResourceFile; }

private:
    std::vector<Entry> m_Entries;
    std::string m_ResourceFile;
    bool m_Ready = false;
};

// The process's table, made at engine start.
BuiltinResourceTable& GetBuiltinResourceTable();
