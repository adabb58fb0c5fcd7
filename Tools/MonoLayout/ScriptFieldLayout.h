#pragma once
// The serialized fields of a compiled script class, as the player reads them:
// the type tree nodes the script's fields add to a behaviour, and the bytes a
// new instance of the class writes for them. The first call starts the
// scripting runtime in a temporary data folder with the engine assembly and
// the given assemblies; later calls must name the same assemblies.
//
//   TypeTree fields;             // its children are the script's fields
//   std::vector<UInt8> bytes;    // native byte order
//   if (!DescribeScriptFields({"Managed/Assembly-CSharp.dll"}, "Assembly-CSharp.dll", "", "Mover",
//                             fields, bytes, &error))
//       ...

#include "Runtime/ObjectModel/Serialization/BasicTypes.h"

#include <string>
#include <vector>

class TypeTree;

bool DescribeScriptFields(const std::vector<std::string>& assemblyPaths, const std::string& assemblyName,
                          const std::string& nameSpace, const std::string& className, TypeTree& fields,
                          std::vector<UInt8>& bytes, std::string* error);
