#pragma once
// Remote procedure calls between scripts: a call names a method, which every
// receiving peer runs on the scripts of the view's game object, where the
// method carries the "RPC" attribute.
//
//   sender                                    receiver
//   NetworkView::SendRPC("Hit", mode, args)   ReceiveRPC (the transport's handler of "Hit")
//     PackRPCCall: each script that has        view by identifier, group check,
//     "Hit" checks the arguments against        the server relays and buffers,
//     its declaration, the first writes them    InvokeRPCOnGameObject: every script
//                                               that has "Hit" runs it
//
// The bits: the view identifier, the 3-bit mode, for mode 3 a relay bit (and
// the 32-bit target player when it is set), then the arguments
// (RPCArguments.h). A declared trailing NetworkMessageInfo is not sent: the
// receiver fills in the sender, the view and the time.
//
// Main thread only.

#include "Platform/RakNet/RakNetTypes.h"
#include "Runtime/Mono/Invocation/ScriptingMethodPtr.h"
#include "Runtime/Mono/Scripting/ScriptingTypes.h"
#include "Runtime/Networking/RPC/RPCArguments.h"

class Component;
class GameObject;
class NetworkView;
class RakPeerInterface;
struct NetworkViewID;
struct RPCParameters;
namespace RakNet
{
class BitStream;
}

// The type of a declared parameter (or of an argument's class) as it travels.
RPCParameterType ClassifyRPCParameter(ScriptingTypePtr type);

// 1: the script has the method with the attribute; 0: it has no such method
// (look further); -1: failed (logged with the context object).
int FindRPCMethod(Component& script, const char* name, ScriptingMethodPtr& method, int contextInstanceID);
// Checks the arguments (a managed object array, null for none) against the
// method's declaration, and writes them when asked.
bool PackRPCArguments(const ScriptingMethodPtr& method, RakNet::BitStream& stream, ScriptingArrayPtr arguments,
                      int contextInstanceID, bool write);
// Every script of the game object that has the method checks the arguments; the first writes them.
bool PackRPCCall(GameObject& gameObject, const char* name, RakNet::BitStream& stream, ScriptingArrayPtr arguments,
                 NetworkView& view);
// Runs the method on every script of the game object that declares it, each
// reading the arguments from the stream's read position.
bool InvokeRPCOnGameObject(GameObject& gameObject, const char* name, RakNet::BitStream& stream,
                           const SystemAddress& sender, const NetworkViewID& viewID, RakNetTime timestamp,
                           NetworkView& view);

// The transport's handler of every script's remote procedure.
void ReceiveRPC(RPCParameters* parameters);
// Registers every remote procedure the scripts declared so far with a peer
// (a network manager's, when it is made); later ones reach every live
// manager's peer as the scripts are loaded.
void RegisterScriptRPCNames(RakPeerInterface& peer);
// The scripts' side: installed with the network manager's class.
void LearnScriptRPC(const char* name, const ScriptingMethodPtr& method);
