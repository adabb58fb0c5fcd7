#pragma once
// The message dispatch table: for every class and message, whether the class
// handles the message (one bit), and the handler to call. Sending a message
// to an object is one bit test and one indirect call.
//
// Engine initialisation builds it in three steps:
//
//   CreateMessageDispatchTable();          // after class registration: IDs from the sorted names
//   ClassRegistry::RunInitializeCallbacks();
//       // classes: RegisterMessageCallback(ClassID(Light), kOnLayersChanged, &OnLayersChangedHandler, 0);
//       // the scripting bridge: SetFallbackMessageHandler(ClassID(MonoBehaviour), handler, check);
//   BuildMessageDispatchSupport();          // InheritMessageHandlers + BuildSupportMatrix
//
// Handlers of base classes are inherited by derived classes that do not
// register their own. Before the support matrix is built nothing is delivered.
// Main thread only; read-only once built.

#include "Runtime/Scene/Messages/MessageIdentifiers.h"

#include <map>
#include <string>
#include <vector>

class Object;

// A handler: (the receiving object, the message ID, the parameter).
typedef void (*MessageHandler)(Object* receiver, int messageID, MessageData& data);
// A fallback's check: whether the fallback would handle the message for this object.
typedef bool (*MessageHandlerCheck)(Object* receiver, int messageID, MessageData& data);

struct ClassMessageHandlers
{
    // Indexed by message ID; null: no handler of its own.
    std::vector<MessageHandler> handlers;
    // The parameter kind each handler expects; 0 = not stated.
    std::vector<int> parameterClassIDs;
    MessageHandler fallbackHandler = nullptr;
    MessageHandlerCheck fallbackCheck = nullptr;

    // Takes the base's handlers where this class has none, and the base's
    // fallback when it has none.
    void InheritFrom(const ClassMessageHandlers& base);
    bool HasHandler(int messageID) const
    {
        return messageID >= 0 && static_cast<size_t>(messageID) < handlers.size() && handlers[messageID] != nullptr;
    }
};

class MessageDispatchTable
{
public:
    // Gives every listed message its ID: messages with kDontSendToDispatchTable
    // are left out, the others get 0, 1, ... in byte-wise order of their names.
    // Conflicting definitions of one name are logged; the first stays.
    void AssignMessageIDs();
    // Copies the registration array into the table and sets the support bits.
    void BuildSupportMatrix();

    // Whether the class handles the message: one bit. False for class IDs and
    // message IDs outside the table.
    bool HasMessageCallback(int classID, int messageID) const
    {
        if (static_cast<unsigned>(classID) >= static_cast<unsigned>(m_ClassCount) ||
            static_cast<unsigned>(messageID) >= static_cast<unsigned>(m_MessageCount))
            return false;
        const size_t bit = static_cast<size_t>(messageID) * static_cast<size_t>(m_ClassCount) + classID;
        return (m_SupportMatrix[bit >> 5] >> (bit & 31)) & 1u;
    }

    // Whether any class handles the message: its row of the matrix has a bit
    // set. Lets a sender skip per-object checks when nothing could answer.
    bool HasAnyMessageCallback(int messageID) const;

    // Switches one class's bit after the table is built, for modules that mute
    // a message while they cause it themselves (the 2D physics manager writing
    // transforms). On again means "as built": a class without a handler stays
    // off. IDs outside the table are ignored.
    void SetMessageCallbackSupported(int classID, int messageID, bool supported);

    // Delivers the message to the object when the object's class handles it.
    void SendToObject(Object& object, const ScriptMessage& message, MessageData& data) const;
    // Calls the handler of classID (the class's own, else its fallback) when
    // the class handles the message. The caller vouches that object is of classID.
    void HandleMessage(Object& object, int classID, int messageID, MessageData& data) const;
    // Whether the class has a handler, or a fallback that answers yes for this object.
    bool WillHandleMessage(Object& object, int classID, int messageID) const;

    int GetMessageCount() const { return m_MessageCount; }
    int GetClassCount() const { return m_ClassCount; }
    // Null for IDs outside the table.
    const char* GetMessageName(int messageID) const;
    int GetMessageParameterClassID(int messageID) const;
    // A copy of the record; a record named "" with ID -1 for IDs outside the table.
    ScriptMessage GetMessage(int messageID) const;
    // -1 for names without an ID.
    int FindMessageID(const char* name) const;
    bool IsSupportMatrixBuilt() const { return m_SupportMatrixBuilt; }

private:
    friend void InheritMessageHandlers();

    std::vector<uint32_t> m_SupportMatrix;
    std::vector<ClassMessageHandlers> m_Classes;
    int m_ClassCount = 0;
    int m_MessageCount = 0;
    std::vector<ScriptMessage> m_Messages;
    std::map<std::string, int> m_NameTable;
    bool m_SupportMatrixBuilt = false;
};

// Creates the table and the registration array and assigns the message IDs;
// nothing when the table exists.
void CreateMessageDispatchTable();
// Inherits handlers and builds the support matrix; the registration array is emptied.
void BuildMessageDispatchSupport();
// Frees the table and the registration array.
void DestroyMessageDispatchTable();
// The table; null before CreateMessageDispatchTable.
MessageDispatchTable* GetMessageDispatchTablePtr();
MessageDispatchTable& GetMessageDispatchTable();

// Registers a class's handler for a message (from the class's initialise
// callback, after the IDs exist). parameterClassID is the parameter kind the
// handler expects (0: not stated); a contradiction with the message's is
// refused when the support matrix is built.
void RegisterMessageCallback(int classID, const ScriptMessage& message, MessageHandler handler, int parameterClassID);
// The handler that receives every kSendToScripts message the class has no
// handler for, and its per-object check.
void SetFallbackMessageHandler(int classID, MessageHandler handler, MessageHandlerCheck check);
// Every registered class takes its ancestors' handlers where it has none.
void InheritMessageHandlers();
// The largest class ID among the classes derived from Component (cached).
int GetLargestComponentClassID();
