/*
 * Routes the quit message to the hook's onMessage function through a handler registered for the
 * borrowed class ID.
 */
#include "Tests/SceneRules/Destruction/DestructionHookComponent.h"

#include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
#include "Runtime/Scene/Messages/MessageDispatchTable.h"

IMPLEMENT_CLASS_INIT_ONLY(DestructionHookComponent)

namespace
{
void OnMessage(Object* receiver, int, MessageData&)
{
    DestructionHookComponent* hook = static_cast<DestructionHookComponent*>(receiver);
    // Calling an empty std::function throws, so a hook without one just ignores the message.
    if (hook->onMessage)
        hook->onMessage();
}
} // namespace

void DestructionHookComponent::InitializeClass()
{
    RegisterMessageCallback(ClassID(WorldParticleCollider), kOnApplicationQuit, &OnMessage, 0);
}
