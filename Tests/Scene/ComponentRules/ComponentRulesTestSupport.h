#pragma once
// Game objects as scripts make them, and the class names of a component list.

#include "Runtime/Scene/Creation/GameObjectCreation.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/Transform/Transform.h"
#include "Tests/Scene/TestSupport/SceneFixture.h"

#include <string>
#include <vector>

inline std::vector<std::string> ComponentClassNames(const GameObject& gameObject)
{
    std::vector<std::string> names;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        names.push_back(ClassRegistry::GetClassName(gameObject.GetComponentClassIDAtIndex(i)).c_str());
    return names;
}

// "New Game Object"-style: active, a Transform only.
inline GameObject& MakeBareGameObject(const char* name)
{
    return *CreateGameObject(name, "Transform", nullptr);
}
