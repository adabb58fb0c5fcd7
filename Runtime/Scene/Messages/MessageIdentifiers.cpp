/*
 * Defines the engine's message records and the list that links them. Each listed record appends
 * itself to a singly linked list while it is being constructed, using the head and tail pointers
 * below as the only shared state. Code that numbers the messages can then start at GetFirstListed
 * and follow GetNextListed until null. Copies and unlisted records carry the same fields but stay
 * off the list. The definitions further down fix each message's name, its delivery options and the
 * kind of parameter it carries.
 */
#include "Runtime/Scene/Messages/MessageIdentifiers.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassTable.h"

namespace
{
// Constant-initialised, so records of any translation unit can append
// themselves during static initialisation.
ScriptMessage* s_FirstMessage = nullptr;
// The tail, kept so that appending takes one step without walking the list. Head and tail are
// either both null or both set.
ScriptMessage* s_LastMessage = nullptr;
} // namespace

// Links the record by its own address and stores the name pointers without copying the text. The
// record must therefore stay where it is while the list is in use, and the strings must outlive
// it; the definitions below meet this with static objects and literals.
ScriptMessage::ScriptMessage(const char* name, int options, int parameterClassID, const char* scriptParameterTypeName)
    : m_Name(name), m_ScriptParameterTypeName(scriptParameterTypeName), m_MessageID(-1),
      m_ParameterClassID(parameterClassID), m_Options(options), m_NextListed(nullptr)
{
    // With a tail present, the new record is hooked on behind it; otherwise it becomes the head.
    // For records A, B, C this gives A -> B -> C, with the null link in C ending the walk.
    if (s_LastMessage)
        s_LastMessage->m_NextListed = this;
    else
        s_FirstMessage = this;
    // Must come after the branch above, which still needs the previous tail; moving it up would
    // link the record to itself.
    s_LastMessage = this;
}

// The tag argument selects this overload, which fills the same fields but leaves head and tail
// untouched, so temporaries can be made and destroyed without leaving dangling links.
ScriptMessage::ScriptMessage(Unlisted, const char* name, int options, int parameterClassID,
                             const char* scriptParameterTypeName)
    : m_Name(name), m_ScriptParameterTypeName(scriptParameterTypeName), m_MessageID(-1),
      m_ParameterClassID(parameterClassID), m_Options(options), m_NextListed(nullptr)
{
}

// Takes over the ID as well, so a copy made after the IDs are assigned can be used for sending,
// while one made earlier keeps -1. The link starts null because the list refers to the source's
// address.
ScriptMessage::ScriptMessage(const ScriptMessage& other)
    : m_Name(other.m_Name), m_ScriptParameterTypeName(other.m_ScriptParameterTypeName),
      m_MessageID(other.m_MessageID), m_ParameterClassID(other.m_ParameterClassID), m_Options(other.m_Options),
      m_NextListed(nullptr)
{
}

ScriptMessage& ScriptMessage::operator=(const ScriptMessage& other)
{
    // A copy never joins or changes the list.
    m_Name = other.m_Name;
    // The link is the one field not assigned: taking the other record's link would cut or redirect
    // the chain when the target is itself listed.
    m_ScriptParameterTypeName = other.m_ScriptParameterTypeName;
    m_MessageID = other.m_MessageID;
    m_ParameterClassID = other.m_ParameterClassID;
    m_Options = other.m_Options;
    return *this;
}

// Null when no record has been listed or after the list was dropped.
ScriptMessage* ScriptMessage::GetFirstListed()
{
    return s_FirstMessage;
}

// Clears only the two end pointers; the links inside the records keep their values.
void ScriptMessage::DestroyScriptMessageList()
{
    s_FirstMessage = nullptr;
    // Both ends have to be reset together. With a stale tail, a record constructed later would be
    // appended behind the old chain while the head stayed null, and no walk would find it.
    s_LastMessage = nullptr;
}

// The order of these records is the order of the list; the IDs follow the names.
ScriptMessage kOnTriggerEnter("OnTriggerEnter", ScriptMessage::kSendToScripts, ClassID(Collider));
ScriptMessage kOnTriggerExit("OnTriggerExit", ScriptMessage::kSendToScripts, ClassID(Collider));
ScriptMessage kOnTriggerStay("OnTriggerStay", ScriptMessage::kSendToScripts, ClassID(Collider));
// The 3D and 2D collision messages carry different parameter kinds, so a handler registered for
// one must not read the other's record.
ScriptMessage kOnCollisionEnter("OnCollisionEnter", ScriptMessage::kSendToScripts, kCollisionMessageParameter);
ScriptMessage kOnCollisionExit("OnCollisionExit", ScriptMessage::kSendToScripts, kCollisionMessageParameter);
ScriptMessage kOnCollisionStay("OnCollisionStay", ScriptMessage::kSendToScripts, kCollisionMessageParameter);
// A name that is a prefix of another sorts first, so "OnCollisionEnter" gets a lower ID than
// "OnCollisionEnter2D".
ScriptMessage kOnCollisionEnter2D("OnCollisionEnter2D", ScriptMessage::kSendToScripts, kCollision2DMessageParameter);
ScriptMessage kOnCollisionExit2D("OnCollisionExit2D", ScriptMessage::kSendToScripts, kCollision2DMessageParameter);
ScriptMessage kOnCollisionStay2D("OnCollisionStay2D", ScriptMessage::kSendToScripts, kCollision2DMessageParameter);
ScriptMessage kOnTriggerEnter2D("OnTriggerEnter2D", ScriptMessage::kSendToScripts, ClassID(Collider2D));
ScriptMessage kOnTriggerExit2D("OnTriggerExit2D", ScriptMessage::kSendToScripts, ClassID(Collider2D));
ScriptMessage kOnTriggerStay2D("OnTriggerStay2D", ScriptMessage::kSendToScripts, ClassID(Collider2D));
ScriptMessage kOnJointBreak("OnJointBreak", ScriptMessage::kSendToScripts, kFloatMessageParameter);
// Options of 0 mean no kSendToScripts: the message reaches registered engine handlers but not a
// class's fallback.
ScriptMessage kOnTransformChanged("OnTransformChanged", 0, kIntMessageParameter);
ScriptMessage kOnBeforeTransformParentChanged("OnBeforeTransformParentChanged", ScriptMessage::kSendToScripts,
                                              kNoMessageParameter);
ScriptMessage kOnTransformParentChanged("OnTransformParentChanged", ScriptMessage::kSendToScripts, kNoMessageParameter);
ScriptMessage kOnTransformChildrenChanged("OnTransformChildrenChanged", ScriptMessage::kSendToScripts,
                                          kNoMessageParameter);
ScriptMessage kOnParticleCollision("OnParticleCollision", ScriptMessage::kSendToScripts, ClassID(GameObject));
ScriptMessage kOnDidModifyMeshValidity("OnDidModifyMeshValidity", 0, kNoMessageParameter);
ScriptMessage kOnDidModifyMeshDelete("OnDidModifyMeshDelete", 0, ClassID(Mesh));
ScriptMessage kOnDidModifyMeshBounds("OnDidModifyMeshBounds", 0, kNoMessageParameter);
ScriptMessage kOnDidModifyMesh("OnDidModifyMesh", 0, kNoMessageParameter);
ScriptMessage kOnLayersChanged("OnLayersChanged", 0, kNoMessageParameter);
// Keeps the ID -1, which the dispatch table's range check turns into a huge unsigned number, so
// asking whether a class handles it yields false.
ScriptMessage kOnDestroyedComponent("OnDestroyedComponent", ScriptMessage::kDontSendToDispatchTable,
                                    kNoMessageParameter);
ScriptMessage kOnDidAddComponent("OnDidAddComponent", 0, ClassID(Component));
ScriptMessage kOnBecameVisible("OnBecameVisible", ScriptMessage::kSendToScripts, kNoMessageParameter);
ScriptMessage kOnBecameInvisible("OnBecameInvisible", ScriptMessage::kSendToScripts, kNoMessageParameter);
// The options are separate bits and combine: 1 | 4 = 5, and HasOption tests each on its own.
ScriptMessage kOnWillRenderObject("OnWillRenderObject",
                                  ScriptMessage::kSendToScripts | ScriptMessage::kSendToEnabledBehavioursOnly,
                                  kNoMessageParameter);
ScriptMessage kOnPreCull("OnPreCull", ScriptMessage::kSendToScripts | ScriptMessage::kSendToEnabledBehavioursOnly,
                         kNoMessageParameter);
ScriptMessage kOnPostRender("OnPostRender",
                            ScriptMessage::kSendToScripts | ScriptMessage::kSendToEnabledBehavioursOnly,
                            kNoMessageParameter);
ScriptMessage kOnPreRender("OnPreRender", ScriptMessage::kSendToScripts | ScriptMessage::kSendToEnabledBehavioursOnly,
                           kNoMessageParameter);
ScriptMessage kOnControllerColliderHit("OnControllerColliderHit", ScriptMessage::kSendToScripts,
                                       kManagedObjectMessageParameter);
ScriptMessage kOnAnimatorMove("OnAnimatorMove",
                              ScriptMessage::kSendToScripts | ScriptMessage::kSendToEnabledBehavioursOnly,
                              kNoMessageParameter);
// A message of its own beside OnAnimatorMove: it has no script option and carries a parameter kind
// passed only between engine classes.
ScriptMessage kOnAnimatorMoveBuiltin("OnAnimatorMoveBuiltin", 0, kAnimatorMoveMessageParameter);
ScriptMessage kOnAnimatorIK("OnAnimatorIK", ScriptMessage::kSendToScripts | ScriptMessage::kSendToEnabledBehavioursOnly,
                            kIntMessageParameter);
// Sorted by name, this comes before every "On..." message although it is constructed after many of
// them, since 'F' is below 'O'.
ScriptMessage kForceRecreateCollider("ForceRecreateCollider", 0, kNoMessageParameter);
ScriptMessage kRecreateRigidBodyDependencies2D("RecreateRigidBodyDependencies2D", 0, ClassID(Rigidbody2D));
// The value travels as an int; the extra string names the type that the script side uses for the
// parameter.
ScriptMessage kOnServerInitialized("OnServerInitialized", ScriptMessage::kSendToScripts, kIntMessageParameter,
                                   "NetworkPlayer");
ScriptMessage kOnPlayerConnected("OnPlayerConnected", ScriptMessage::kSendToScripts, kIntMessageParameter,
                                 "NetworkPlayer");
ScriptMessage kOnConnectedToServer("OnConnectedToServer", ScriptMessage::kSendToScripts, kNoMessageParameter);
ScriptMessage kOnPlayerDisconnected("OnPlayerDisconnected", ScriptMessage::kSendToScripts, kIntMessageParameter,
                                    "NetworkPlayer");
ScriptMessage kOnDisconnectedFromServer("OnDisconnectedFromServer", ScriptMessage::kSendToScripts,
                                        kIntMessageParameter, "NetworkDisconnection");
ScriptMessage kOnFailedToConnect("OnFailedToConnect", ScriptMessage::kSendToScripts, kIntMessageParameter,
                                 "NetworkConnectionError");
ScriptMessage kOnFailedToConnectToMasterServer("OnFailedToConnectToMasterServer", ScriptMessage::kSendToScripts,
                                               kIntMessageParameter, "NetworkConnectionError");
ScriptMessage kOnDisconnectedFromMasterServer("OnDisconnectedFromMasterServer", ScriptMessage::kSendToScripts,
                                              kIntMessageParameter, "NetworkDisconnection");
ScriptMessage kOnMasterServerEvent("OnMasterServerEvent", ScriptMessage::kSendToScripts, kIntMessageParameter,
                                   "MasterServerEvent");
ScriptMessage kOnLevelWasLoaded("OnLevelWasLoaded", ScriptMessage::kSendToScripts, kIntMessageParameter);
ScriptMessage kOnApplicationPause("OnApplicationPause", ScriptMessage::kSendToScripts, kBoolMessageParameter);
ScriptMessage kOnApplicationFocus("OnApplicationFocus", ScriptMessage::kSendToScripts, kBoolMessageParameter);
ScriptMessage kOnApplicationQuit("OnApplicationQuit", ScriptMessage::kSendToScripts, kNoMessageParameter);
ScriptMessage kOnTerrainChanged("OnTerrainChanged", ScriptMessage::kSendToScripts, kIntMessageParameter,
                                "TerrainChangedFlags");
ScriptMessage kSetLightmapIndex("SetLightmapIndex", ScriptMessage::kSendToScripts, kIntMessageParameter);
// Sorts after SetLightmapIndex, because 'e' is below 'h' in the second byte.
ScriptMessage kShiftLightmapIndex("ShiftLightmapIndex", ScriptMessage::kSendToScripts, kIntMessageParameter);
ScriptMessage kOnDidModifyAnimatorController("OnDidModifyAnimatorController", 0, kNoMessageParameter);
ScriptMessage kOnDidModifyMotion("OnDidModifyMotion", 0, kNoMessageParameter);
// Only the enabled-behaviours bit is set (4), so HasOption(kSendToScripts) is false and the
// fallback path does not apply.
ScriptMessage kOnDidVelocityChange("OnDidVelocityChange", ScriptMessage::kSendToEnabledBehavioursOnly,
                                   kVelocityChangeMessageParameter);
ScriptMessage kOnDidModifyAvatar("OnDidModifyAvatar", 0, kNoMessageParameter);
ScriptMessage kOnRectTransformRemoved("OnRectTransformRemoved", ScriptMessage::kSendToScripts, kNoMessageParameter);
ScriptMessage kOnRectTransformDimensionsChange("OnRectTransformDimensionsChange", ScriptMessage::kSendToScripts,
                                               kNoMessageParameter);
ScriptMessage kOnCanvasGroupChanged("OnCanvasGroupChanged", ScriptMessage::kSendToScripts, kNoMessageParameter);
ScriptMessage kOnCanvasHierarchyChanged("OnCanvasHierarchyChanged", 0, kNoMessageParameter);
