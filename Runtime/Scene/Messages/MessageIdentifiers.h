#pragma once
// Engine messages: named notifications that one part of the engine sends to an
// object without knowing its class ("OnTransformChanged", "OnCollisionEnter").
// Each message is one static record below. At engine initialisation the
// records get their IDs, in byte-wise order of their names (so the IDs are
// stable whatever order the records are constructed in), and the dispatch
// table (MessageDispatchTable.h) records which classes handle which message.
//
//   MessageData data;
//   data.SetData(collider, ClassID(Collider));
//   gameObject.SendMessage(kOnTriggerEnter, data);   // reaches only components that handle it
//
// A record is known from static initialisation on; its ID is -1 until
// AssignMessageIDs has run, and stays -1 for records marked
// kDontSendToDispatchTable.

#include <cstdint>
#include <cstring>

class Object;

// Parameter kinds of messages whose value is not an engine object (an engine
// object's kind is its class ID; 0 is "no parameter").
enum MessageParameterKind
{
    kNoMessageParameter = 0,
    kIntMessageParameter = 100000,
    kBoolMessageParameter = 100001,
    kFloatMessageParameter = 100002,
    // A managed object, passed to scripts unchanged.
    kManagedObjectMessageParameter = 100003,
    // A 3D collision record; the scripting bridge builds a "Collision" for scripts.
    kCollisionMessageParameter = 100004,
    // Passed only between engine classes.
    kVelocityChangeMessageParameter = 100005,
    kAnimatorMoveMessageParameter = 100006,
    // A 2D collision record; the scripting bridge builds a "Collision2D".
    kCollision2DMessageParameter = 100007,
};

class ScriptMessage
{
public:
    enum Options
    {
        // Also delivered through a class's fallback handler (to scripts).
        kSendToScripts = 1,
        // Left out of the dispatch table: no ID, never delivered.
        kDontSendToDispatchTable = 2,
        // The scripting bridge does not deliver it to disabled behaviours.
        kSendToEnabledBehavioursOnly = 4,
    };

    // Appends the record to the process-wide list (no allocation: the list is
    // threaded through the records, so it works during static initialisation).
    ScriptMessage(const char* name, int options, int parameterClassID, const char* scriptParameterTypeName = nullptr);
    // A record outside the list (copies and placeholders are never listed).
    struct Unlisted
    {
    };
    ScriptMessage(Unlisted, const char* name, int options, int parameterClassID,
                  const char* scriptParameterTypeName = nullptr);
    ScriptMessage(const ScriptMessage& other);
    ScriptMessage& operator=(const ScriptMessage& other);

    const char* GetName() const { return m_Name; }
    const char* GetScriptParameterTypeName() const { return m_ScriptParameterTypeName; }
    int GetMessageID() const { return m_MessageID; }
    void SetMessageID(int messageID) { m_MessageID = messageID; }
    int GetParameterClassID() const { return m_ParameterClassID; }
    int GetOptions() const { return m_Options; }
    bool HasOption(int option) const { return (m_Options & option) != 0; }

    // The process-wide list in construction order (copies are not listed).
    static ScriptMessage* GetFirstListed();
    ScriptMessage* GetNextListed() const { return m_NextListed; }
    // Forgets the list at shutdown; the records themselves are static.
    static void DestroyScriptMessageList();

private:
    const char* m_Name;
    const char* m_ScriptParameterTypeName;
    int m_MessageID;
    int m_ParameterClassID;
    int m_Options;
    ScriptMessage* m_NextListed;
};

// The value handed to message handlers: the parameter's kind (0, an engine
// class ID, or a MessageParameterKind), the value or the object's address, and
// a spare word that is always 0. Pointer-sized, so an address fits.
struct MessageData
{
    int type = 0;
    intptr_t data = 0;
    intptr_t extra = 0;

    MessageData() = default;

    void SetObject(Object* object, int classID)
    {
        type = classID;
        data = reinterpret_cast<intptr_t>(object);
    }
    void SetPointer(const void* pointer, int kind)
    {
        type = kind;
        data = reinterpret_cast<intptr_t>(pointer);
    }
    void SetInt(int value)
    {
        type = kIntMessageParameter;
        data = value;
    }
    void SetBool(bool value)
    {
        type = kBoolMessageParameter;
        data = value ? 1 : 0;
    }
    void SetFloat(float value)
    {
        type = kFloatMessageParameter;
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        data = static_cast<intptr_t>(bits);
    }

    Object* GetObject() const { return reinterpret_cast<Object*>(data); }
    void* GetPointer() const { return reinterpret_cast<void*>(data); }
    int GetInt() const { return static_cast<int>(data); }
    bool GetBool() const { return data != 0; }
    float GetFloat() const
    {
        const uint32_t bits = static_cast<uint32_t>(data);
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }
};

// The engine's messages.
extern ScriptMessage kOnTriggerEnter;
extern ScriptMessage kOnTriggerExit;
extern ScriptMessage kOnTriggerStay;
extern ScriptMessage kOnCollisionEnter;
extern ScriptMessage kOnCollisionExit;
extern ScriptMessage kOnCollisionStay;
extern ScriptMessage kOnCollisionEnter2D;
extern ScriptMessage kOnCollisionExit2D;
extern ScriptMessage kOnCollisionStay2D;
extern ScriptMessage kOnTriggerEnter2D;
extern ScriptMessage kOnTriggerExit2D;
extern ScriptMessage kOnTriggerStay2D;
extern ScriptMessage kOnJointBreak;
extern ScriptMessage kOnTransformChanged;
extern ScriptMessage kOnBeforeTransformParentChanged;
extern ScriptMessage kOnTransformParentChanged;
extern ScriptMessage kOnTransformChildrenChanged;
extern ScriptMessage kOnParticleCollision;
extern ScriptMessage kOnDidModifyMeshValidity;
extern ScriptMessage kOnDidModifyMeshDelete;
extern ScriptMessage kOnDidModifyMeshBounds;
extern ScriptMessage kOnDidModifyMesh;
extern ScriptMessage kOnLayersChanged;
extern ScriptMessage kOnDestroyedComponent;
extern ScriptMessage kOnDidAddComponent;
extern ScriptMessage kOnBecameVisible;
extern ScriptMessage kOnBecameInvisible;
extern ScriptMessage kOnWillRenderObject;
extern ScriptMessage kOnPreCull;
extern ScriptMessage kOnPostRender;
extern ScriptMessage kOnPreRender;
extern ScriptMessage kOnControllerColliderHit;
extern ScriptMessage kOnAnimatorMove;
extern ScriptMessage kOnAnimatorMoveBuiltin;
extern ScriptMessage kOnAnimatorIK;
extern ScriptMessage kForceRecreateCollider;
extern ScriptMessage kRecreateRigidBodyDependencies2D;
extern ScriptMessage kOnServerInitialized;
extern ScriptMessage kOnPlayerConnected;
extern ScriptMessage kOnConnectedToServer;
extern ScriptMessage kOnPlayerDisconnected;
extern ScriptMessage kOnDisconnectedFromServer;
extern ScriptMessage kOnFailedToConnect;
extern ScriptMessage kOnFailedToConnectToMasterServer;
extern ScriptMessage kOnDisconnectedFromMasterServer;
extern ScriptMessage kOnMasterServerEvent;
extern ScriptMessage kOnLevelWasLoaded;
extern ScriptMessage kOnApplicationPause;
extern ScriptMessage kOnApplicationFocus;
extern ScriptMessage kOnApplicationQuit;
extern ScriptMessage kOnTerrainChanged;
extern ScriptMessage kSetLightmapIndex;
extern ScriptMessage kShiftLightmapIndex;
extern ScriptMessage kOnDidModifyAnimatorController;
extern ScriptMessage kOnDidModifyMotion;
extern ScriptMessage kOnDidVelocityChange;
extern ScriptMessage kOnDidModifyAvatar;
extern ScriptMessage kOnRectTransformRemoved;
extern ScriptMessage kOnRectTransformDimensionsChange;
extern ScriptMessage kOnCanvasGroupChanged;
extern ScriptMessage kOnCanvasHierarchyChanged;
