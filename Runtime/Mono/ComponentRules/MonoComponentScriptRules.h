#pragma once
// The scripting bridge's answers to the scene's component rules
// (ComponentScriptRules): run-time scripts and their compile state from the
// scripting manager, script classes of MonoBehaviours, and the attributes
// script classes declare ([RequireComponent], [DisallowMultipleComponent])
// through the managed AttributeHelperEngine. Installed while the scripting
// runtime runs (with the bridge's scripting services).
//
//   InstallMonoComponentScriptRules();
//   AddComponentFromScript(*gameObject, "Enemy");   // adds what Enemy requires first
//   RemoveMonoComponentScriptRules();

class Object;

void InstallMonoComponentScriptRules();
void RemoveMonoComponentScriptRules();

// The compile state the component rules read from a script asset: 0 when its
// class can be attached, -1 when it has no script cache yet, -3 when the class
// it names is missing, -4 abstract, -5 interface, -6 generic, and any other
// value when the class does not derive from MonoBehaviour. -1 for an object
// that is not a MonoScript.
int GetMonoScriptCompileState(Object& script);
