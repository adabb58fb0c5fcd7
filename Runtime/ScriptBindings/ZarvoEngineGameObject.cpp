// The game object's view that the Component and GameObject bindings share.
#include "Runtime/ScriptBindings/ZarvoEngineGameObject.h"

#include "Runtime/Mono/Behaviours/MonoBehaviourMessages.h"
#include "Runtime/Mono/Scripting/ScriptingExceptions.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Scene/GameObjects/GameObject.h"
#include "Runtime/Scene/TagsAndLayers/TagManager.h"

#include <cstdio>

namespace ScriptingGameObjects
{
// A name that converts to null is treated as tag -1, so it ends in the same exception as an
// unknown name, shown as empty text.
int TagFromScriptName(ScriptingStringPtr name)
{
    char* text = Scripting::StringToUTF8Copy(name);
    const int tag = text ? StringToTag(text) : -1;
    if (tag >= 0)
    {
        Scripting::FreeUTF8Copy(text);
        return tag;
    }
    // Raising does not return: nothing that needs freeing may be held by then.
    char shown[256];
    // Names longer than 255 bytes are cut to fit the stack buffer and its terminator.
    std::snprintf(shown, sizeof(shown), "%s", text ? text : "");
    Scripting::FreeUTF8Copy(text);
    Scripting::RaiseZarvoException("Tag: %s is not defined!", shown);
}

// An empty name from the tag manager is taken as an undefined tag. Otherwise each call makes a new
// managed string.
ScriptingStringPtr GetTagName(GameObject& gameObject)
{
    const EngineString& name = TagToString(gameObject.GetTag());
    if (name.empty())
        Scripting::RaiseZarvoException("GameObject has undefined tag!");
    return Scripting::CreateString(name.c_str());
}

// Fields of the query not set here keep their defaults.
Scripting::ComponentQuery ComponentQueryOf(bool typedResult, bool recursive, bool includeInactive, bool reverse)
{
    Scripting::ComponentQuery query;
    query.typedResult = typedResult;
    query.recursive = recursive;
    query.includeInactive = includeInactive;
    // The reverse walk goes up the hierarchy: the game object, then its ancestors.
    query.upwards = reverse;
    return query;
}

void SendScriptMessage(GameObject& gameObject, ScriptingStringPtr methodName, ScriptingObjectPtr value,
                       ScriptMessageReach reach)
{
    // Games send messages every frame: a name of up to fifteen ASCII
    // characters is read in place into the string itself, with no copy on the heap.
    const EngineString name = Scripting::StringToEngineString(methodName);
    const char* text = name.c_str();
    switch (reach)
    {
    case kScriptMessageToGameObject: SendMessageToScripts(gameObject, text, value); break;
    case kScriptMessageUpwards: SendMessageUpwardsToScripts(gameObject, text, value); break;
    case kScriptMessageBroadcast: BroadcastMessageToScripts(gameObject, text, value); break;
    }
}
} // namespace ScriptingGameObjects
