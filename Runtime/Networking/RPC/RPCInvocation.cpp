/*
 * Carries script remote procedure calls in both directions. For sending, PackRPCCall finds the
 * method on a game object's scripts through FindRPCMethod and has PackRPCArguments check and write
 * the arguments. For receiving, ReceiveRPC reads the header, checks sender and group, forwards or
 * relays the message, and lets InvokeRPCOnGameObject call the method on the scripts that have it.
 * Both sides classify types through ClassifyRPCParameter, and the stream does not name them, so
 * the method declarations at both ends must agree. LearnScriptRPC collects the names in a locked
 * set, from which RegisterScriptRPCNames registers them on a given peer.
 */
#include "Runtime/Networking/RPC/RPCInvocation.h"

#include "Platform/RakNet/BitStream.h"
#include "Platform/RakNet/RakPeerInterface.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/Mono/Behaviours/MonoBehaviour.h"
#include "Runtime/Mono/MonoFunctions.h"
#include "Runtime/Mono/MonoObjectLayout.h"
#include "Runtime/Mono/Scripting/CommonScriptingClasses.h"
#include "Runtime/Mono/Scripting/ScriptingArrays.h"
#include "Runtime/Mono/Scripting/ScriptingCallLayer.h"
#include "Runtime/Mono/Scripting/ScriptingClassQueries.h"
#include "Runtime/Mono/Scripting/ScriptingExceptionLog.h"
#include "Runtime/Mono/Scripting/ScriptingStrings.h"
#include "Runtime/Networking/Core/DeltaStatePacker.h"
#include "Runtime/Networking/Core/NetworkMessageInfo.h"
#include "Runtime/Networking/Core/NetworkViewID.h"
#include "Runtime/Networking/Managers/NetworkLog.h"
#include "Runtime/Networking/Managers/NetworkManager.h"
#include "Runtime/Networking/Managers/NetworkManagerHandlers.h"
#include "Runtime/Networking/Views/NetworkView.h"
#include "Runtime/Scene/GameObjects/GameObject.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace
{
// Methods with more parameters are not taken as remote procedures.
constexpr int kMaximumRPCParameters = 32;

// The engine's own structs share one Mono type kind, so they are told apart by class pointer
// first. Only then does the type kind decide, for the primitives and strings. Any other struct or
// class ends as unsupported.
RPCParameterKind KindOfClass(ScriptingClassPtr klass)
{
    const CommonScriptingClasses& common = Scripting::GetCommonClasses();
    // Must come before the comparisons: a null class would equal a common class that is itself
    // null.
    if (!klass)
        return kRPCUnsupported;
    if (klass == common.networkPlayer)
        return kRPCNetworkPlayer;
    if (klass == common.networkViewID)
        return kRPCViewID;
    if (klass == common.vector3)
        return kRPCVector3;
    if (klass == common.quaternion)
        return kRPCQuaternion;
    if (klass == common.networkMessageInfo)
        return kRPCMessageInfo;
    switch (Scripting::GetTypeKind(Scripting::GetClassType(klass)))
    {
        case MONO_TYPE_BOOLEAN:
            return kRPCBool;
        case MONO_TYPE_U1:
            return kRPCByte;
        case MONO_TYPE_I4:
            return kRPCInt;
        case MONO_TYPE_R4:
            return kRPCFloat;
        case MONO_TYPE_STRING:
            return kRPCString;
        default:
            return kRPCUnsupported;
    }
}

ScriptingClassPtr ElementClass(ScriptingClassPtr arrayClass)
{
    return arrayClass ? mono_class_get_element_class(arrayClass) : nullptr;
}

// The ID that goes with logged errors as their context. As a plain number it can be kept after the
// view itself is destroyed.
int ContextOf(NetworkView& view)
{
    return view.GetInstanceID();
}

// The script components of a game object by instance ID: a call may destroy
// any of them (or the game object) before the next one runs.
dynamic_array<InstanceID> ScriptsOf(GameObject& gameObject)
{
    dynamic_array<InstanceID> scripts(kMemTempAlloc);
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        if (gameObject.GetComponentClassIDAtIndex(i) == ClassID(MonoBehaviour))
            if (Component* component = gameObject.GetComponentPtrAtIndex(i))
                scripts.push_back(component->GetInstanceID());
    return scripts;
}

// Gives null once the object is gone or when it is not a script, so callers test the result each
// time they come back to an ID.
MonoBehaviour* ScriptByID(InstanceID id)
{
    return dynamic_object_cast<MonoBehaviour>(Object::IDToPointer(id));
}

EngineString TypeName(ScriptingTypePtr type)
{
    return type ? Scripting::GetTypeName(type) : EngineString("null");
}

// Reads one argument for each declared parameter from the stream's current position, then calls
// the method on the script's managed instance. The entries of `pointers` follow the runtime's
// convention: the address of the data for a value type, the object itself for a string or an
// array. A mismatch, a missing instance or an exception gives false, which ends the caller's loop
// over the scripts.
bool InvokeRPCMethod(MonoBehaviour& script, const ScriptingMethodPtr& method, RakNet::BitStream& stream,
                     const SystemAddress& sender, const NetworkViewID& viewID, RakNetTime timestamp, int contextID)
{
    NetworkManager* manager = GetNetworkManagerPtr();
    const int count = Scripting::GetMethodParameterCount(method.method);
    const char* methodName = Scripting::GetMethodName(method.method);
    const EngineString className = script.GetScriptClassName();
    // This limit also keeps the writes to the fixed `pointers` array in range. With a count
    // outside it, `arguments` stays empty and the loop does not run.
    bool usable = count >= 0 && count <= kMaximumRPCParameters;

    // Managed strings and arrays made here are reached from this stack frame
    // alone until the call: the arguments' pointers stay on the stack.
    void* pointers[kMaximumRPCParameters] = {};
    // Sized once and not grown afterwards, because `pointers` keeps addresses inside these
    // elements until the call is made.
    std::vector<RPCArgument> arguments(usable ? static_cast<size_t>(count) : 0);
    NetworkMessageInfo info;
    // Milliseconds become seconds: 2500 gives 2.5.
    info.timestamp = static_cast<double>(timestamp) / 1000.0;
    info.sender = manager ? manager->PlayerIndexOf(sender) : -1;
    info.viewID = viewID;

    DeltaStatePacker packer(stream, true);
    // Parameters are read in declaration order, as the stream has no separators. The first one
    // that is unsupported or incomplete clears `usable`, which ends the loop before anything is
    // called.
    for (int i = 0; usable && i < count; ++i)
    {
        ScriptingTypePtr declared = Scripting::GetMethodParameterType(method.method, i);
        const RPCParameterType type = ClassifyRPCParameter(declared);
        if (!IsSupportedRPCParameter(type))
        {
            usable = false;
            break;
        }
        RPCArgument& argument = arguments[static_cast<size_t>(i)];
        if (!ReadRPCArgument(packer, stream, type, argument))
        {
            usable = false;
            break;
        }
        switch (type.kind)
        {
            // Points at the `info` filled in above, since the sender puts nothing in the stream
            // for this kind.
            case kRPCMessageInfo:
                pointers[i] = &info;
                break;
            case kRPCString:
                pointers[i] = Scripting::CreateString(argument.text.c_str());
                break;
            case kRPCArray:
            {
                ScriptingClassPtr elementClass = ElementClass(Scripting::ClassFromType(declared));
                const size_t size = RPCArrayElementSize(type.element);
                ScriptingArrayPtr array = Scripting::CreateScriptingArray(elementClass, size, argument.count);
                if (!array)
                {
                    // The break below leaves just the switch; it is `usable` that ends the loop.
                    usable = false;
                    break;
                }
                // An empty array has no element 0 whose address could be taken.
                if (argument.count)
                    std::memcpy(Scripting::GetArrayElementAddress(array, size, 0), argument.bytes.data(),
                                argument.bytes.size());
                pointers[i] = array;
                break;
            }
            default:
                pointers[i] = argument.value;
                break;
        }
    }
    if (!usable)
    {
        ErrorStringObject(Format("Failed to invoke arriving RPC method because the parameters didn't match the "
                                 "function declaration. '%s' of '%s'.",
                                 methodName, className.c_str()),
                          contextID);
        return false;
    }
    if (!Scripting::IsCurrentThreadAttached())
    {
        ErrorStringObject("Thread is not attached to scripting runtime", contextID);
        return false;
    }
    ScriptingObjectPtr instance = script.GetInstance();
    if (!instance)
        return false;
    ScriptingObjectPtr exception = nullptr;
    // Taken before the call because the method may destroy its own script. The ID still serves the
    // exception log, and ScriptByID then tells whether a script is left to run the coroutine.
    const InstanceID scriptID = script.GetInstanceID();
    ScriptingObjectPtr result = Scripting::RuntimeInvokeChecked(method.method, instance, pointers, &exception);
    if (exception)
    {
        Scripting::LogException(exception, scriptID, EngineString());
        return false;
    }
    // A method that returns an enumerator runs on as a coroutine of its script.
    if (result)
        if (MonoBehaviour* alive = ScriptByID(scriptID))
            alive->StartCoroutineManaged2(method, result);
    return true;
}

// Guards the set behind LearnedNames. It must be held for as long as the returned reference is in
// use.
std::mutex s_NamesLock;
// Built on the first call, so the set exists however early in start-up a name is learned.
std::set<std::string>& LearnedNames()
{
    static std::set<std::string> names;
    return names;
}
} // namespace

// Maps a managed type to the kind it travels as and, for an array, its element's kind as well. An
// int[] gives kRPCArray with kRPCInt, a string[] gives kRPCArray with kRPCUnsupported. A null or
// unknown type stays kRPCUnsupported, and IsSupportedRPCParameter refuses both of these last
// cases.
RPCParameterType ClassifyRPCParameter(ScriptingTypePtr type)
{
    RPCParameterType result;
    if (!type)
        return result;
    ScriptingClassPtr klass = Scripting::ClassFromType(type);
    if (Scripting::GetTypeKind(type) == MONO_TYPE_SZARRAY)
    {
        result.kind = kRPCArray;
        result.element = KindOfClass(ElementClass(klass));
        // Strings are references: they cannot travel as the bytes of an array.
        if (result.element == kRPCString || result.element == kRPCMessageInfo)
            result.element = kRPCUnsupported;
        return result;
    }
    result.kind = KindOfClass(klass);
    return result;
}

// Returns 1 when the script has the method with the RPC attribute, 0 when a loaded script has no
// such method, and -1 after logging an error. Callers go on to the next script on 0 and give up on
// -1. `method` is meant for use after a 1.
int FindRPCMethod(Component& component, const char* name, ScriptingMethodPtr& method, int contextInstanceID)
{
    MonoBehaviour* script = dynamic_object_cast<MonoBehaviour>(&component);
    if (!script)
    {
        ErrorStringObject("RPC call failed because the observed object is not a script.", contextInstanceID);
        return -1;
    }
    method = script->FindMethod(name);
    if (method)
    {
        if (Scripting::MethodHasAttribute(method.method, Scripting::GetCommonClasses().rpc))
            return 1;
        ErrorStringObject(Format("RPC call failed because the function '%s' in '%s' does not have the RPC attribute. "
                                 "You need to add the RPC attribute in front of the function declaration",
                                 name, script->GetScriptClassName().c_str()),
                          contextInstanceID);
        return -1;
    }
    // Only a script with a managed instance can be said to lack the method. Without one the failed
    // lookup proves nothing, so it counts as an error instead of a 0.
    if (script->GetInstance())
        return 0;
    ErrorStringObject(Format("RPC call failed because the script couldn't be loaded. The function was '%s'.", name),
                      contextInstanceID);
    return -1;
}

// Checks the supplied arguments against the declaration and, with `write` set, packs each one as
// soon as it has passed. Without `write` the same checks run and no argument is packed. A failure
// at a later argument leaves the earlier ones in the stream, so its contents count only after a
// true return.
bool PackRPCArguments(const ScriptingMethodPtr& method, RakNet::BitStream& stream, ScriptingArrayPtr arguments,
                      int contextInstanceID, bool write)
{
    const char* name = Scripting::GetMethodName(method.method);
    const int declared = Scripting::GetMethodParameterCount(method.method);
    const size_t supplied = arguments ? Scripting::GetArrayLength(arguments) : 0;
    // One argument may be missing at this point. With 3 declared and 2 supplied the loop gets to i
    // = 2 and demands that the third be NetworkMessageInfo, which the receiver fills in. With 1
    // supplied, 1 + 1 is not 3 and the call fails at once. A null array counts as 0 supplied. The
    // negative test comes first because the cast would turn -1 into a huge count.
    if (declared < 0 || !(supplied == static_cast<size_t>(declared) || supplied + 1 == static_cast<size_t>(declared)))
    {
        ErrorStringObject(Format("Sending RPC '%s' failed because the number of supplied parameters doesn't match the "
                                 "rpc declaration. Expected %d but got %zu parameters.",
                                 name, declared, supplied),
                          contextInstanceID);
        return false;
    }
    DeltaStatePacker packer(stream, false);
    for (int i = 0; i < declared; ++i)
    {
        ScriptingTypePtr parameterType = Scripting::GetMethodParameterType(method.method, i);
        ScriptingClassPtr parameterClass = Scripting::ClassFromType(parameterType);
        // Reached only at the last parameter, so the early true leaves no declared parameter
        // unchecked.
        if (static_cast<size_t>(i) == supplied)
        {
            if (parameterClass && parameterClass == Scripting::GetCommonClasses().networkMessageInfo)
                return true;
            ErrorStringObject(Format("Sending RPC '%s' failed because the number of supplied parameters doesn't match "
                                     "the RPC declaration. Expected %d but got %zu parameters.",
                                     name, declared, supplied),
                              contextInstanceID);
            return false;
        }
        ScriptingObjectPtr argument = Scripting::GetArrayObjectElement(arguments, static_cast<size_t>(i));
        if (!argument)
        {
            ErrorStringObject(Format("Sending RPC failed because '%s' parameter %d was null", name, i),
                              contextInstanceID);
            return false;
        }
        ScriptingClassPtr argumentClass = Scripting::GetObjectClass(argument);
        ScriptingTypePtr argumentType = Scripting::GetClassType(argumentClass);
        const int parameterKind = Scripting::GetTypeKind(parameterType);
        // The type kind separates primitives, strings and arrays from each other, but structs
        // share MONO_TYPE_VALUETYPE. A Vector3 given for a Quaternion passes the first test and is
        // caught by the class comparison.
        if (Scripting::GetTypeKind(argumentType) != parameterKind ||
            (parameterKind == MONO_TYPE_VALUETYPE && argumentClass != parameterClass))
        {
            ErrorStringObject(Format("Sending RPC failed because '%s' parameter %d didn't match the RPC declaration. "
                                     "Expected '%s' but got '%s'",
                                     name, i, TypeName(parameterType).c_str(), TypeName(argumentType).c_str()),
                              contextInstanceID);
            return false;
        }
        // An array's own element type decides how it travels.
        const RPCParameterType type = ClassifyRPCParameter(parameterKind == MONO_TYPE_SZARRAY ? argumentType : parameterType);
        if (!IsSupportedRPCParameter(type))
        {
            ErrorStringObject(Format("Sending RPC failed because '%s' parameter %d (%s) is not supported.", name, i,
                                     TypeName(parameterType).c_str()),
                              contextInstanceID);
            return false;
        }
        if (!write)
            continue;
        RPCArgumentSource source;
        switch (type.kind)
        {
            case kRPCString:
                source.text = Scripting::StringToEngineString(reinterpret_cast<ScriptingStringPtr>(argument));
                break;
            case kRPCArray:
            {
                // The source points straight at the array's own elements, with no copy in between,
                // so the array must stay alive until WriteRPCArgument returns.
                ScriptingArrayPtr array = reinterpret_cast<ScriptingArrayPtr>(argument);
                source.count = Scripting::GetArrayLength(array);
                source.elements =
                    source.count ? Scripting::GetArrayElementAddress(array, RPCArrayElementSize(type.element), 0) : nullptr;
                break;
            }
            default:
                // A boxed value keeps its data behind the object header, so the pointer skips the
                // header and refers to memory inside the managed object.
                source.value = static_cast<char*>(static_cast<void*>(argument)) + ManagedLayout::kBoxedValueOffset;
                break;
        }
        WriteRPCArgument(packer, type, source);
    }
    return true;
}

// Packs the arguments once even when several scripts have the method. The first match writes them;
// later matches get `write` as false and are only checked. With two matching scripts, the second
// must accept the same arguments or the whole call fails, and by then the stream already holds
// what the first one wrote.
bool PackRPCCall(GameObject& gameObject, const char* name, RakNet::BitStream& stream, ScriptingArrayPtr arguments,
                 NetworkView& view)
{
    bool written = false;
    for (InstanceID id : ScriptsOf(gameObject))
    {
        MonoBehaviour* script = ScriptByID(id);
        if (!script)
            continue;
        ScriptingMethodPtr method;
        const int found = FindRPCMethod(*script, name, method, ContextOf(view));
        if (found < 0)
            return false;
        if (found == 0)
            continue;
        if (!PackRPCArguments(method, stream, arguments, ContextOf(view), !written))
            return false;
        written = true;
    }
    if (!written)
    {
        ErrorStringObject(Format("RPC call failed because the function '%s' does not exist in the any script attached "
                                 "to'%s'",
                                 name, gameObject.GetName()),
                          ContextOf(view));
        return false;
    }
    return true;
}

// Calls the method on the scripts that have it, in component order, with the same arguments. True
// means at least one was called and none failed. The first lookup error or failed call ends the
// loop, so the scripts after it are not called.
bool InvokeRPCOnGameObject(GameObject& gameObject, const char* name, RakNet::BitStream& stream,
                           const SystemAddress& sender, const NetworkViewID& viewID, RakNetTime timestamp,
                           NetworkView& view)
{
    const BitSize_t start = stream.GetReadOffset();
    // Taken before any method runs: a method may destroy the view, and the scripts after it still
    // need the ID for their errors.
    const int context = ContextOf(view);
    const EngineString gameObjectName = gameObject.GetName();
    bool found = false;
    for (InstanceID id : ScriptsOf(gameObject))
    {
        MonoBehaviour* script = ScriptByID(id);
        if (!script)
            continue;
        ScriptingMethodPtr method;
        const int result = FindRPCMethod(*script, name, method, context);
        if (result < 0)
            return false;
        if (result == 0)
            continue;
        found = true;
        // The previous script's call moved the read offset past the arguments. Going back to the
        // start lets this one read them again from their first bit.
        stream.SetReadOffset(start);
        if (!InvokeRPCMethod(*script, method, stream, sender, viewID, timestamp, context))
            return false;
    }
    if (!found)
        ErrorStringObject(Format("RPC call failed because the function '%s' does not exist in any script attached "
                                 "to'%s'",
                                 name, gameObjectName.c_str()),
                          context);
    return found;
}

// The one handler behind all script RPC names. A message holds the view ID, 3 mode bits, for a
// call to a specific player a relay bit and, if that is set, the target player, and then the
// arguments. The reads below depend on that order, and `stream` must stand at the first argument
// when InvokeRPCOnGameObject gets it.
void ReceiveRPC(RPCParameters* parameters)
{
    NetworkManager* manager = NetworkManagerHandlers::FindManager(*parameters);
    if (!manager)
        return;
    const char* name = parameters->functionName;
    RakNet::BitStream stream(parameters->input, BITS_TO_BYTES(parameters->numberOfBitsOfData), false);
    // The stream was built from whole bytes. A message of 75 bits takes 10 bytes, or 80 bits, and
    // without the exact end the 5 padding bits would count as unread data.
    stream.SetWriteOffset(parameters->numberOfBitsOfData);
    NetworkViewID viewID;
    uint8_t mode = 0;
    // The low two of the 3 bits are the target and the third is kRPCModeBuffered: a mode of 6 is 4
    // + 2, a buffered call to all.
    if (!ReadNetworkViewID(stream, viewID) || !stream.ReadBits(&mode, 3, true))
    {
        NETWORK_ERROR(*manager, Format("Ignored the malformed RPC '%s' from %s", name, parameters->sender.ToString()));
        return;
    }
    NETWORK_FULL(*manager, Format("Received RPC '%s'- mode %d - sender %s", name, mode & kRPCModeTargetMask,
                                  parameters->sender.ToString()));
    // A client takes calls from its server alone.
    if (manager->IsClient() && parameters->sender != manager->GetServerAddress())
        return;

    NetworkView* view = manager->ViewIDToNetworkView(viewID);
    if (!view)
    {
        NETWORK_ERROR(*manager, Format("Could't invoke RPC function '%s' because the networkView '%s' doesn't exist",
                                       name, viewID.ToString().c_str()));
        return;
    }
    // Needs the view for its group, and comes before any relaying, so a refused call is neither
    // forwarded, buffered nor invoked.
    if (!manager->MayReceiveFromPlayer(parameters->sender, view->GetGroup()))
    {
        NETWORK_INFO(*manager, Format("RPC %s is ignored since the group of the network view is disabled.", name));
        return;
    }

    // The mask removes the buffered bit, so a mode of 7 is handled here just like a 3.
    if ((mode & kRPCModeTargetMask) == kRPCModeSpecificPlayer)
    {
        bool relay = false;
        // This bit exists in this mode alone and has to be read even when it is 0, or the
        // arguments would seem to start one bit early.
        if (!stream.Read(relay))
            return;
        if (relay)
        {
            int32_t target = -1;
            // Only a server relays, and only to a player it has.
            if (!manager->IsServer() || !stream.Read(target))
                return;
            // The message is rebuilt with a relay bit of 0 and without the target, so the player
            // who gets it invokes it instead of passing it on. `stream` stands just behind the
            // target, so the last write copies the arguments alone. A buffered bit in the incoming
            // mode is not carried over, and this server does not invoke the call itself.
            RakNet::BitStream forwarded;
            WriteNetworkViewID(viewID, forwarded);
            const uint8_t specific = kRPCModeSpecificPlayer;
            forwarded.WriteBits(&specific, 3, true);
            forwarded.Write0();
            forwarded.Write(&stream);
            manager->RelayRPCToPlayer(name, forwarded, target);
            return;
        }
    }

    // A second stream over the same input, because `stream` is already past the header and must
    // keep its place for the invocation. This one starts at bit 0, so the relay gets the message
    // with its header.
    RakNet::BitStream whole(parameters->input, BITS_TO_BYTES(parameters->numberOfBitsOfData), false);
    whole.SetWriteOffset(parameters->numberOfBitsOfData);
    manager->RelayAndBufferRPC(name, mode, viewID, view->GetGroup(), parameters->remoteTimestamp, parameters->sender,
                               whole);
    // Looked up again, so nothing below relies on the view having survived the relay call. If it
    // is gone, or has no game object, the call ends here quietly.
    view = manager->ViewIDToNetworkView(viewID);
    GameObject* gameObject = view ? view->GetGameObjectPtr() : nullptr;
    if (gameObject)
        InvokeRPCOnGameObject(*gameObject, name, stream, parameters->sender, viewID, parameters->remoteTimestamp,
                              *view);
}

// Gives one peer the names learned so far, all with the same handler. Names learned afterwards are
// passed on by LearnScriptRPC.
void RegisterScriptRPCNames(RakPeerInterface& peer)
{
    std::lock_guard<std::mutex> lock(s_NamesLock);
    for (const std::string& name : LearnedNames())
        peer.RegisterAsRemoteProcedureCall(name.c_str(), &ReceiveRPC);
}

// Handles a name the first time it is seen. A null or empty name is ignored, and one already in
// the set returns early, so it is not registered again.
void LearnScriptRPC(const char* name, const ScriptingMethodPtr&)
{
    if (!name || !*name)
        return;
    {
        // The inner scope frees the lock before the registration. std::mutex is not recursive, so
        // a registration that led back to RegisterScriptRPCNames with the lock still held would
        // never finish.
        std::lock_guard<std::mutex> lock(s_NamesLock);
        if (!LearnedNames().insert(name).second)
            return;
    }
    NetworkManagerHandlers::RegisterEverywhere(name, &ReceiveRPC);
}
