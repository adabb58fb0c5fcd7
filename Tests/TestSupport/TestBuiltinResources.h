#pragma once
// Built-in resources a test provides by name, in place of the data builder's
// built-in resource file:
//
//   TestBuiltinResources builtins;
//   builtins.resources["Arial.ttf"] = font;
//   BuiltinResourceServices::Install(&builtins);

#include "Runtime/ObjectModel/Object/Object.h"
#include "Runtime/Scene/Creation/CreationServices.h"

#include <map>
#include <string>

class TestBuiltinResources : public BuiltinResourceServices
{
public:
    Object* GetResource(int classID, const char* name) override
    {
        auto found = resources.find(name);
        return found != resources.end() && found->second->IsDerivedFrom(classID) ? found->second : nullptr;
    }
    std::map<std::string, Object*> resources;
};
