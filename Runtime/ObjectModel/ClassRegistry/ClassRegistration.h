#pragma once
// How a class's own code joins the class registry. The class table
// (ClassTable.h) gives every class its ID, name, base and abstract flag; the
// class's .cpp adds what only its code knows, with one line at namespace scope:
//
//   IMPLEMENT_CLASS(Light)                 // factory and instance size
//   IMPLEMENT_CLASS_HAS_INIT(Light)        // also Light::InitializeClass and Light::CleanupClass
//   IMPLEMENT_CLASS_INIT_ONLY(Light)       // Light::InitializeClass only
//   IMPLEMENT_CLASS_HAS_POSTINIT(Light)    // InitializeClass, PostInitializeClass, CleanupClass
//   IMPLEMENT_CLASS_WITH_CALLBACKS(Light, init, postInit, cleanup)  // any of them null
//
// The line records the class's implementation from a static initialiser
// (engine libraries are linked whole, so it is never dropped);
// RegisterClassCallbackSets then hands it to the registry with the table's
// constants. A class of the table without such a line still registers, with
// no factory and size 0: Object::CreateByClassID answers null for it.
//
// The factory allocates the object with its label (NewWithLabel) and runs the
// constructor T(MemoryLabel, ObjectCreationMode); for a class the table marks
// abstract it always returns null.

#include "Runtime/CoreServices/Memory/MemoryMacros.h"
#include "Runtime/ObjectModel/ClassRegistry/ClassRegistry.h"

#include <new>

template <class T>
Object* ProduceObject(MemoryLabel label, ObjectCreationMode mode)
{
    if constexpr (T::IsAbstractStatic())
    {
        (void)label;
        (void)mode;
        return nullptr;
    }
    else
    {
        constexpr int alignment = alignof(T) > kDefaultMemoryAlignment ? static_cast<int>(alignof(T))
                                                                         : kDefaultMemoryAlignment;
        void* memory = NewWithLabel(sizeof(T), label, false, alignment, __FILE__, __LINE__);
        if (!memory)
            return nullptr;
        return new (memory) T(label, mode);
    }
}

// What a class's code adds to its table entry.
struct ClassImplementation
{
    ObjectFactoryFunction factory;
    int size;
    ClassCallbackFunction initialize;
    ClassCallbackFunction postInitialize;
    ClassCallbackFunction cleanup;
    int registrations;  // more than 1: two classes claim the ID
};

struct ClassImplementationRegistrar
{
    ClassImplementationRegistrar(int classID, ObjectFactoryFunction factory, int size, ClassCallbackFunction initialize,
                                 ClassCallbackFunction postInitialize, ClassCallbackFunction cleanup);
};

// The implementation recorded for a class ID of the table; null when none was.
const ClassImplementation* FindClassImplementation(int classID);

#define IMPLEMENT_CLASS_WITH_CALLBACKS(TYPE, INITIALIZE, POST_INITIALIZE, CLEANUP)                                \
    static const ClassImplementationRegistrar s_ClassImplementation_##TYPE(                                      \
        TYPE::GetClassIDStatic(), &ProduceObject<TYPE>, static_cast<int>(sizeof(TYPE)), INITIALIZE, POST_INITIALIZE, \
        CLEANUP);

#define IMPLEMENT_CLASS(TYPE) IMPLEMENT_CLASS_WITH_CALLBACKS(TYPE, nullptr, nullptr, nullptr)
#define IMPLEMENT_CLASS_HAS_INIT(TYPE) \
    IMPLEMENT_CLASS_WITH_CALLBACKS(TYPE, &TYPE::InitializeClass, nullptr, &TYPE::CleanupClass)
#define IMPLEMENT_CLASS_INIT_ONLY(TYPE) IMPLEMENT_CLASS_WITH_CALLBACKS(TYPE, &TYPE::InitializeClass, nullptr, nullptr)
#define IMPLEMENT_CLASS_HAS_POSTINIT(TYPE) \
    IMPLEMENT_CLASS_WITH_CALLBACKS(TYPE, &TYPE::InitializeClass, &TYPE::PostInitializeClass, &TYPE::CleanupClass)
