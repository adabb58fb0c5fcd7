#pragma once
// References to classes whose code lives in a library above the scene (the
// default cursor's Texture2D, the occlusion data's Renderer and
// OcclusionPortal). The class table knows their IDs and names, which is all a
// stored reference needs: the reference keeps its serialized type name
// ("PPtr<Texture2D>") and resolves to an Object checked against the class ID.
//
//   TableClassPPtr<ClassID(Renderer)> renderer;
//   Object* object = ResolveTableClassReference(renderer);   // null unless a live or loadable Renderer
//
// When the class's own code joins the scene's users, PPtr<Renderer> takes the
// place of the stand-in with the same serialized form.

#include "Runtime/ObjectModel/ClassRegistry/ClassTable.h"
#include "Runtime/ObjectModel/References/PPtr.h"

template <int kClassID>
class TableClass
{
public:
    static_assert(ClassTableContains(kClassID), "the class ID is not in the class table");
    static constexpr int GetClassIDStatic() { return kClassID; }
    static constexpr const char* GetClassStringStatic() { return kClassTable[ClassTableIndexOf(kClassID)].name; }
};

template <int kClassID>
using TableClassPPtr = PPtr<TableClass<kClassID>>;

// The referenced object when its class derives from the reference's class; else null.
template <int kClassID>
Object* ResolveTableClassReference(const TableClassPPtr<kClassID>& reference)
{
    Object* object = TableClassPPtr<kClassID>::Dereference(reference.GetInstanceID());
    return object && object->IsDerivedFrom(kClassID) ? object : nullptr;
}
