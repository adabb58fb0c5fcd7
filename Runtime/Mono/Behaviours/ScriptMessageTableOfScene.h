#pragma once
// Hands the scene's engine messages to the script method cache (ScriptMessageTable.h).

// Builds the table from the messages that have IDs and are sent to scripts, and installs it.
void InstallSceneScriptMessageTable();
void RemoveSceneScriptMessageTable();
