/*
 * Routes messages to per-class handler functions through numeric message IDs and a bit matrix that
 * tells which class handles which message. Control runs in a fixed order: message IDs are
 * assigned, classes register handlers under those IDs, handlers are inherited from base classes,
 * and the matrix is built from the result. Registrations gather in a shared list that the table
 * copies and that is then emptied. Sending a message afterwards takes a bit test and an indexed
 * call. The shared state has no locking in this code.
 */
#include "Runtime/Scene/Messages/MessageDispatchTable.h"

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/CoreServices/Strings/EngineString.h"
#include "Runtime/CoreServices/Strings/StringFormat.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"
#include "Runtime/ObjectModel/Object/Object.h"

#include <algorithm>
#include <cstring>

namespace
{
MessageDispatchTable* s_Table = nullptr;
// Handlers as classes register them, until the support matrix is built.
std::vector<ClassMessageHandlers>* s_Registration = nullptr;
// -1 until GetLargestComponentClassID has a final answer to cache.
int s_LargestComponentClassID = -1;

std::vector<ClassMessageHandlers>& GetRegistration()
{
    if (!s_Registration)
        s_Registration = new std::vector<ClassMessageHandlers>();
    return *s_Registration;
}

// A class ID read from data or passed by a caller must not index past the tables.
bool IsValidClassIDForMessages(int classID)
{
    if (classID < 0 || classID > ClassRegistry::kMaxClassID)
    {
        ErrorString(Format("Message handlers cannot be registered for the class ID %d.", classID));
        return false;
    }
    return true;
}

// Sizes the list for the largest component class at once, so registering component classes one by
// one does not resize it each time: class 5 with a largest component ID of 200 gives 201 entries.
// The returned pointer is good only until the list next grows or is cleared.
ClassMessageHandlers* GrowRegistrationFor(int classID)
{
    if (!IsValidClassIDForMessages(classID))
        return nullptr;
    std::vector<ClassMessageHandlers>& registration = GetRegistration();
    const size_t needed = static_cast<size_t>(std::max(classID, GetLargestComponentClassID())) + 1;
    if (registration.size() < needed)
        registration.resize(needed);
    return &registration[classID];
}
} // namespace

// Fills only the gaps, so a class's own handlers win over those of its base. A handler moves
// together with its parameter class ID, and the fallback together with its check: a class with its
// own fallback but no check does not pick up the base's check, which belongs to another function.
void ClassMessageHandlers::InheritFrom(const ClassMessageHandlers& base)
{
    const size_t count = std::max(handlers.size(), base.handlers.size());
    handlers.resize(count, nullptr);
    parameterClassIDs.resize(count, 0);
    for (size_t i = 0; i < base.handlers.size(); ++i)
    {
        if (!handlers[i] && base.handlers[i])
        {
            handlers[i] = base.handlers[i];
            parameterClassIDs[i] = base.parameterClassIDs[i];
        }
    }
    if (!fallbackHandler)
    {
        fallbackHandler = base.fallbackHandler;
        fallbackCheck = base.fallbackCheck;
    }
}

// Numbers the messages by name, so the IDs do not depend on the order in which the messages were
// listed: "OnB" listed before "OnA" still gives OnA 0 and OnB 1. Several definitions of one name
// share one ID. Messages with kDontSendToDispatchTable are passed over and get no ID here.
void MessageDispatchTable::AssignMessageIDs()
{
    // The first definition of each name, ordered byte-wise by name.
    std::map<std::string, ScriptMessage> byName;
    for (ScriptMessage* message = ScriptMessage::GetFirstListed(); message; message = message->GetNextListed())
    {
        if (message->HasOption(ScriptMessage::kDontSendToDispatchTable))
            continue;
        auto found = byName.find(message->GetName());
        if (found == byName.end())
        {
            // The first definition supplies the table's parameter type and options. Later ones are
            // compared with it, and a conflict is logged without stopping the numbering.
            byName.emplace(message->GetName(), *message);
            continue;
        }
        const ScriptMessage& first = found->second;
        const std::string name = message->GetName();
        if (first.GetParameterClassID() != message->GetParameterClassID())
            ErrorString("There are conflicting definitions of the message: " + name +
                        ". The parameter of one message has to be the same across all definitions of that message.");
        // The script type names are compared as the records hold them, by address.
        if (first.GetScriptParameterTypeName() != message->GetScriptParameterTypeName())
            ErrorString("There are conflicting definitions of the message: " + name +
                        ". The parameter of one message has to be the same across all definitions of that message.");
        if (first.GetOptions() != message->GetOptions())
            ErrorString("There are conflicting options of the message: " + name);
    }

    m_Messages.clear();
    m_NameTable.clear();
    m_Messages.reserve(byName.size());
    int nextID = 0;
    for (auto& entry : byName)
    {
        ScriptMessage copy(entry.second);
        copy.SetMessageID(nextID);
        m_Messages.push_back(copy);
        m_NameTable.emplace(entry.first, nextID);
        ++nextID;
    }
    m_MessageCount = static_cast<int>(m_Messages.size());

    // The table holds copies, so the IDs are written back to the listed records as well.
    // RegisterMessageCallback reads the ID from the message it is given and refuses a negative
    // one.
    for (ScriptMessage* message = ScriptMessage::GetFirstListed(); message; message = message->GetNextListed())
    {
        if (message->HasOption(ScriptMessage::kDontSendToDispatchTable))
            continue;
        auto found = m_NameTable.find(message->GetName());
        if (found != m_NameTable.end())
            message->SetMessageID(found->second);
    }
}

// Lays the matrix out with one row per message and one column per class, so that all classes of a
// message lie side by side for HasAnyMessageCallback. With 100 classes, message 2 and class 5 give
// bit 2 * 100 + 5 = 205, which is bit 13 of word 6.
void MessageDispatchTable::BuildSupportMatrix()
{
    // Copied, because BuildMessageDispatchSupport empties the registration list afterwards.
    m_Classes = GetRegistration();
    m_ClassCount = static_cast<int>(m_Classes.size());
    m_MessageCount = static_cast<int>(m_Messages.size());
    const size_t bits = static_cast<size_t>(m_MessageCount) * static_cast<size_t>(m_ClassCount);
    // Rounds up to whole words: 300 bits take (300 + 31) / 32 = 10.
    m_SupportMatrix.assign((bits + 31) / 32, 0u);

    for (int classID = 0; classID < m_ClassCount; ++classID)
    {
        const ClassMessageHandlers& handlers = m_Classes[classID];
        for (int messageID = 0; messageID < m_MessageCount; ++messageID)
        {
            const ScriptMessage& message = m_Messages[messageID];
            bool supported = false;
            if (handlers.HasHandler(messageID))
            {
                supported = true;
                // A stated parameter class of 0 skips the comparison. A mismatch leaves the bit
                // clear, and the fallback is not tried in its place.
                const int stated = handlers.parameterClassIDs[messageID];
                if (stated != 0 && stated != message.GetParameterClassID())
                {
                    ErrorString(Format("The message: %s in the class with classID: %d uses a parameter type that is "
                                       "different from the message's parameter type: %d != %d.",
                                       message.GetName(), classID, stated, message.GetParameterClassID()));
                    supported = false;
                }
            }
            else if (handlers.fallbackHandler && message.HasOption(ScriptMessage::kSendToScripts))
            {
                supported = true;
            }
            const size_t bit = static_cast<size_t>(messageID) * static_cast<size_t>(m_ClassCount) + classID;
            if (supported)
                m_SupportMatrix[bit >> 5] |= 1u << (bit & 31);
        }
    }
    m_SupportMatrixBuilt = true;
}

// Scans the message's row for a set bit. With 100 classes, message 1 covers bits 100 to 199: 100
// to 127 are tested singly, 128 to 191 as two words, and 192 to 199 singly again, because their
// word also holds bits of the next row.
bool MessageDispatchTable::HasAnyMessageCallback(int messageID) const
{
    // The unsigned comparison also rejects negative IDs: -1 becomes the largest unsigned value.
    if (static_cast<unsigned>(messageID) >= static_cast<unsigned>(m_MessageCount))
        return false;
    const size_t first = static_cast<size_t>(messageID) * static_cast<size_t>(m_ClassCount);
    const size_t end = first + static_cast<size_t>(m_ClassCount);
    for (size_t bit = first; bit < end;)
    {
        // Whole words inside the row at once, the partial words at its ends bit by bit.
        if ((bit & 31) == 0 && bit + 32 <= end)
        {
            if (m_SupportMatrix[bit >> 5] != 0)
                return true;
            bit += 32;
            continue;
        }
        if ((m_SupportMatrix[bit >> 5] >> (bit & 31)) & 1u)
            return true;
        ++bit;
    }
    return false;
}

// Switches one class's support for a message on or off once the matrix exists; before that it does
// nothing. Switching on takes effect only where a handler or a fallback fits, by the same rules as
// in BuildSupportMatrix, so a set bit always has a function behind it. Building the matrix again
// discards these changes.
void MessageDispatchTable::SetMessageCallbackSupported(int classID, int messageID, bool supported)
{
    if (!m_SupportMatrixBuilt || static_cast<unsigned>(classID) >= static_cast<unsigned>(m_ClassCount) ||
        static_cast<unsigned>(messageID) >= static_cast<unsigned>(m_MessageCount))
        return;
    const ClassMessageHandlers& handlers = m_Classes[classID];
    const ScriptMessage& message = m_Messages[messageID];
    bool handled = handlers.fallbackHandler && message.HasOption(ScriptMessage::kSendToScripts);
    if (handlers.HasHandler(messageID))
    {
        // The class's own handler replaces the fallback's answer: if its parameter type does not
        // match, the message counts as unhandled even when a fallback exists.
        const int stated = handlers.parameterClassIDs[messageID];
        handled = stated == 0 || stated == message.GetParameterClassID();
    }
    const size_t bit = static_cast<size_t>(messageID) * static_cast<size_t>(m_ClassCount) + classID;
    if (supported && handled)
        m_SupportMatrix[bit >> 5] |= 1u << (bit & 31);
    else
        m_SupportMatrix[bit >> 5] &= ~(1u << (bit & 31));
}

// The class ID selects the handlers and is not compared with the object, which reaches them as a
// plain pointer. The caller must therefore pass the object's own class or one whose handlers suit
// it. A specific handler takes precedence over the fallback.
void MessageDispatchTable::HandleMessage(Object& object, int classID, int messageID, MessageData& data) const
{
    if (!HasMessageCallback(classID, messageID))
        return;
    const ClassMessageHandlers& handlers = m_Classes[classID];
    if (handlers.HasHandler(messageID))
        handlers.handlers[messageID](&object, messageID, data);
    else if (handlers.fallbackHandler)
        handlers.fallbackHandler(&object, messageID, data);
}

void MessageDispatchTable::SendToObject(Object& object, const ScriptMessage& message, MessageData& data) const
{
    HandleMessage(object, object.GetClassID(), message.GetMessageID(), data);
}

// Asks the handlers and not the matrix, so bits changed by SetMessageCallbackSupported have no
// influence here. For a fallback the answer can depend on the single object: the check, if there
// is one, is called with empty message data, and without a check the answer is yes.
bool MessageDispatchTable::WillHandleMessage(Object& object, int classID, int messageID) const
{
    if (static_cast<unsigned>(classID) >= static_cast<unsigned>(m_ClassCount) ||
        static_cast<unsigned>(messageID) >= static_cast<unsigned>(m_MessageCount))
        return false;
    const ClassMessageHandlers& handlers = m_Classes[classID];
    if (handlers.HasHandler(messageID))
        return true;
    if (handlers.fallbackHandler && m_Messages[messageID].HasOption(ScriptMessage::kSendToScripts))
    {
        if (!handlers.fallbackCheck)
            return true;
        MessageData empty;
        return handlers.fallbackCheck(&object, messageID, empty);
    }
    return false;
}

const char* MessageDispatchTable::GetMessageName(int messageID) const
{
    if (static_cast<unsigned>(messageID) >= m_Messages.size())
        return nullptr;
    return m_Messages[messageID].GetName();
}

int MessageDispatchTable::GetMessageParameterClassID(int messageID) const
{
    if (static_cast<unsigned>(messageID) >= m_Messages.size())
        return 0;
    return m_Messages[messageID].GetParameterClassID();
}

ScriptMessage MessageDispatchTable::GetMessage(int messageID) const
{
    // An ID out of range yields a record with an empty name and parameter class 0, so callers need
    // no null test.
    if (static_cast<unsigned>(messageID) >= m_Messages.size())
        return ScriptMessage(ScriptMessage::Unlisted(), "", 0, 0);
    return m_Messages[messageID];
}

// Returns -1 for an unknown name, and also for messages that AssignMessageIDs passed over.
int MessageDispatchTable::FindMessageID(const char* name) const
{
    if (!name)
        return -1;
    auto found = m_NameTable.find(name);
    return found == m_NameTable.end() ? -1 : found->second;
}

// Assigns IDs to the messages listed at this moment, so they have to be defined before the first
// call. Later calls return at once.
void CreateMessageDispatchTable()
{
    if (s_Table)
        return;
    s_Table = new MessageDispatchTable();
    GetRegistration();
    s_Table->AssignMessageIDs();
}

// Inheritance has to come before the matrix, which is built from the list as it stands. All
// handlers must be registered before this call: the list is emptied at the end, and another call
// would replace the table's handlers with those registered since.
void BuildMessageDispatchSupport()
{
    if (!s_Table)
        CreateMessageDispatchTable();
    InheritMessageHandlers();
    s_Table->BuildSupportMatrix();
    GetRegistration().clear();
}

// Pointers and references to the table handed out earlier are invalid after this. The cached class
// ID is reset too, so a later start computes it afresh.
void DestroyMessageDispatchTable()
{
    delete s_Table;
    s_Table = nullptr;
    delete s_Registration;
    s_Registration = nullptr;
    s_LargestComponentClassID = -1;
}

MessageDispatchTable* GetMessageDispatchTablePtr()
{
    return s_Table;
}

// Creates the table on first use, whereas GetMessageDispatchTablePtr returns null until it exists.
MessageDispatchTable& GetMessageDispatchTable()
{
    if (!s_Table)
        CreateMessageDispatchTable();
    return *s_Table;
}

// Stores the handler in the slot given by the message ID; registering the same class and message
// again replaces the earlier handler.
void RegisterMessageCallback(int classID, const ScriptMessage& message, MessageHandler handler, int parameterClassID)
{
    const int messageID = message.GetMessageID();
    if (messageID < 0)
    {
        ErrorString(Format("The message %s has no ID: handlers are registered after the message IDs are assigned.",
                           message.GetName()));
        return;
    }
    ClassMessageHandlers* handlers = GrowRegistrationFor(classID);
    if (!handlers)
        return;
    // Both lists grow together, because a handler's parameter class is looked up at the same
    // index. Slots in between stay null and can be filled by inheritance.
    if (handlers->handlers.size() < static_cast<size_t>(messageID) + 1)
    {
        handlers->handlers.resize(messageID + 1, nullptr);
        handlers->parameterClassIDs.resize(messageID + 1, 0);
    }
    handlers->handlers[messageID] = handler;
    handlers->parameterClassIDs[messageID] = parameterClassID;
}

void SetFallbackMessageHandler(int classID, MessageHandler handler, MessageHandlerCheck check)
{
    ClassMessageHandlers* handlers = GrowRegistrationFor(classID);
    if (!handlers)
        return;
    handlers->fallbackHandler = handler;
    handlers->fallbackCheck = check;
}

// Gives each registered class the handlers of its ancestors, walking from the nearest base
// upwards, so the nearest definition wins. The whole chain is walked because a base can have a
// higher ID than the derived class: if class 5 derives from 9 and 9 from 3, class 5 is handled
// before 9 has taken anything from 3, and so visits 3 itself. The walk ends at class ID 0, whose
// handlers are not passed on.
void InheritMessageHandlers()
{
    std::vector<ClassMessageHandlers>& registration = GetRegistration();
    int largest = 0;
    // IDs are visited in ascending order, so the last hit is the largest.
    for (int classID = 0; classID <= ClassRegistry::kMaxClassID; ++classID)
        if (ClassRegistry::FindClassInfo(classID))
            largest = classID;
    if (registration.size() < static_cast<size_t>(largest) + 1)
        registration.resize(largest + 1);

    for (int classID = 0; classID <= largest; ++classID)
    {
        if (!ClassRegistry::FindClassInfo(classID))
            continue;
        for (int base = ClassRegistry::GetBaseClassID(classID); base != 0; base = ClassRegistry::GetBaseClassID(base))
        {
            if (static_cast<size_t>(base) >= registration.size())
                break;
            registration[classID].InheritFrom(registration[base]);
        }
    }
}

int GetLargestComponentClassID()
{
    if (s_LargestComponentClassID < 0)
    {
        dynamic_array<int> classIDs(kMemTempAlloc);
        ClassRegistry::CollectDerivedClassIDs(ClassID(Component), classIDs, false);
        int largest = 0;
        for (int classID : classIDs)
            largest = std::max(largest, classID);
        // Before class registration the answer is not final: do not cache it.
        if (classIDs.empty())
            return 0;
        s_LargestComponentClassID = largest;
    }
    return s_LargestComponentClassID;
}
