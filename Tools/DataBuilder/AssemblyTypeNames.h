#pragma once
// The types a compiled .NET assembly defines, read from its metadata tables,
// so that the data builder can refuse a script whose class the compiler never
// produced before any player tries to load it.

#include <string>
#include <vector>

namespace databuilder
{
struct AssemblyTypeName
{
    std::string nameSpace;
    std::string name;
};

// Every type definition of the assembly at path (nested types with an empty
// namespace). False, with the reason in error, for a file that is not an
// assembly or whose tables run past its end.
bool ReadAssemblyTypeNames(const std::string& path, std::vector<AssemblyTypeName>& types, std::string* error);

// The assembly's bytes with its module version ID (a new random one each time
// it is compiled) zeroed: what a class of it does depends only on these. False
// when the file cannot be read or is no assembly.
bool AssemblyContentWithoutVersionID(const std::string& path, std::string& bytes);
} // namespace databuilder
