#pragma once
// The engine messages the player shell broadcasts to every game object, by
// the message's name: "OnLevelWasLoaded" with the level's index,
// "OnApplicationPause", "OnApplicationFocus" and "OnApplicationQuit" with a flag
// (which "OnApplicationQuit" does not take). A name that is no such message is
// logged as an error.

void SendIntMessageToAllGameObjects(const char* message, int value);
void SendBoolMessageToAllGameObjects(const char* message, bool value);
