#pragma once
// Building game objects from code, the six primitive shapes, and the queries
// that walk the scene as a whole.
//
//   GameObject* go = CreateGameObject("Player", "Transform", "Rigidbody", nullptr);
//   GameObject* cube = CreatePrimitive(kPrimitiveCube);   // Transform, MeshFilter, BoxCollider, MeshRenderer
//   SendMessageToAllGameObjects(kOnApplicationQuit, data);
//
// A GameObject made here is complete when the call returns: registered,
// named, finished, active (unless told otherwise) and carrying the requested
// components in list order after its Transform. Component names that cannot be
// added are logged; the GameObject keeps what could be added. Main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/ObjectModel/Object/HideFlags.h"

class Component;
class GameObject;
class Object;
class ScriptMessage;
struct MessageData;

enum PrimitiveType
{
    kPrimitiveSphere = 0,
    kPrimitiveCapsule = 1,
    kPrimitiveCylinder = 2,
    kPrimitiveCube = 3,
    kPrimitivePlane = 4,
    kPrimitiveQuad = 5,
};

// Name lists end with a null pointer.
// Null only when memory ran out.
GameObject* CreateGameObject(const char* name, const char* componentName, ...);
GameObject* CreateGameObjectWithHideFlags(const char* name, bool activate, HideFlags hideFlags, const char* componentName,
                                          ...);
void AddComponentsByName(GameObject& gameObject, const char* componentName, ...);
// The list form behind the variadic ones.
void AddComponentsByNameList(GameObject& gameObject, const char* const* names, int count);

// A script's new GameObject: a Transform only; a null name becomes "New Game Object".
GameObject* CreateScriptGameObject(const char* name);
// Null for a type outside 0..5.
GameObject* CreatePrimitive(int type);
// Reset, ResetForNewInstance, FinishLoading(0): a component fitted again after a change.
void ResetAndFinishNewObject(Object& object);

// To every GameObject active in the hierarchy, in ascending instance-ID order;
// objects destroyed or deactivated by an earlier handler are skipped.
void SendMessageToAllGameObjects(const ScriptMessage& message, MessageData& data);
// Components derived from classID in depth-first pre-order; inactive ones only when asked.
void GetComponentsInChildren(GameObject& gameObject, bool includeInactive, int classID,
                             dynamic_array<Component*>& components);
// Components of exactly classID on the GameObject and all its descendants.
void GetComponentsOfExactClassInChildren(GameObject& gameObject, int classID, dynamic_array<Component*>& components);
// The first component of exactly classID on the GameObject or an ancestor.
Component* FindComponentInParents(GameObject& gameObject, int classID);
// For classID 114 the first script component whose script class is (or derives from) the script's.
Component* FindComponentOfClassOrScript(GameObject& gameObject, int classID, Object* script);

// "null", or "<name> (<type>)" with "ZarvoEngine.<class>" or a script's full class name.
EngineString ObjectToString(Object* object);
// Always true in the player.
bool IsApplicationPlaying();
// Opens the log file in the desktop's viewer.
void OpenConsoleFile();
