#pragma once
// SerializeTraits<T>: how a field of type T is transferred. Every back-end's
// Transfer(data, name, metaFlags) opens the field under
// SerializeTraits<T>::GetTypeString() and hands it to
// SerializeTraits<T>::Transfer(data, backEnd).
//
// Scalars are transferred by the back-end itself (TransferBasicData). Strings,
// std::vector, dynamic_array, std::pair, std::map and std::set are described
// here. Any other type is transferred by its own members:
//
//   struct Keyframe
//   {
//       static const char* GetTypeString() { return "Keyframe"; }
//       template <class TransferFunction> void Transfer(TransferFunction& transfer)
//       {
//           transfer.Transfer(time, "time");
//           transfer.Transfer(value, "value");
//       }
//       // Optional, all default to the safe answer:
//       static constexpr bool MightContainPPtr() { return false; }          // default true
//       static constexpr bool AllowTransferOptimization() { return true; }  // memory form == wire form
//       static constexpr size_t MinimumStreamedSize() { return 8; }         // default 1
//       float time, value;
//   };
//
// or by a specialisation of SerializeTraits (for types whose header cannot
// know about serialization). The properties:
//   MightContainPPtr()           false lets the reference remapper skip the field
//   AllowTransferOptimization()  arrays of it are bulk-copied by the
//                                same-byte-order streamed back-ends
//   MinimumStreamedSize()        the fewest bytes one element occupies in a
//                                stream; element counts read from data are
//                                checked against it before anything is allocated
//   IgnoreTypeInSafeRead()       the type-tree-checked reader accepts a stored
//                                node of another type name and reads its
//                                children by name (true for composite types)
//   AlignAfterArray()            containers of it align after their elements (1-byte scalars)

#include "Runtime/CoreServices/Containers/DynamicArray.h"
#include "Runtime/ObjectModel/Serialization/BasicTypes.h"
#include "Runtime/ObjectModel/Serialization/TransferFlags.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

template <class T, class Enable = void>
struct SerializeTraits;

namespace serialize_detail
{
template <class T>
concept HasMightContainPPtr = requires { { T::MightContainPPtr() } -> std::convertible_to<bool>; };
template <class T>
concept HasAllowTransferOptimization = requires { { T::AllowTransferOptimization() } -> std::convertible_to<bool>; };
template <class T>
concept HasMinimumStreamedSize = requires { { T::MinimumStreamedSize() } -> std::convertible_to<size_t>; };
} // namespace serialize_detail

// A type with members GetTypeString and Transfer.
template <class T, class Enable>
struct SerializeTraits
{
    typedef T value_type;
    static const char* GetTypeString() { return T::GetTypeString(); }
    static constexpr bool IsBasicType() { return false; }
    static constexpr bool IsContainer() { return false; }
    static constexpr bool MightContainPPtr()
    {
        if constexpr (serialize_detail::HasMightContainPPtr<T>)
            return T::MightContainPPtr();
        else
            return true;
    }
    static constexpr bool AllowTransferOptimization()
    {
        if constexpr (serialize_detail::HasAllowTransferOptimization<T>)
            return T::AllowTransferOptimization();
        else
            return false;
    }
    static constexpr size_t MinimumStreamedSize()
    {
        if constexpr (serialize_detail::HasMinimumStreamedSize<T>)
            return T::MinimumStreamedSize();
        else
            return 1;
    }
    static constexpr bool IgnoreTypeInSafeRead() { return true; }
    static constexpr bool AlignAfterArray() { return false; }

    template <class TransferFunction>
    static void Transfer(T& data, TransferFunction& transfer)
    {
        data.Transfer(transfer);
    }
};

// ---- Scalars. A bool is one byte on the wire; arrays of bool are read one
// element at a time so that a stored byte other than 0 and 1 becomes true
// instead of an invalid bool.
#define ZARVO_BASIC_SERIALIZE_TRAITS(TYPE, NAME)                                             \
    template <>                                                                              \
    struct SerializeTraits<TYPE>                                                             \
    {                                                                                        \
        typedef TYPE value_type;                                                             \
        static const char* GetTypeString() { return NAME; }                                  \
        static constexpr bool IsBasicType() { return true; }                                 \
        static constexpr bool IsContainer() { return false; }                                \
        static constexpr bool MightContainPPtr() { return false; }                           \
        static constexpr bool AllowTransferOptimization() { return !std::is_same_v<TYPE, bool>; } \
        static constexpr size_t MinimumStreamedSize() { return sizeof(TYPE); }               \
        static constexpr bool IgnoreTypeInSafeRead() { return false; }                       \
        static constexpr bool AlignAfterArray() { return sizeof(TYPE) == 1; }                \
        template <class TransferFunction>                                                    \
        static void Transfer(TYPE& data, TransferFunction& transfer)                         \
        {                                                                                    \
            transfer.TransferBasicData(data);                                                \
        }                                                                                    \
    };

ZARVO_BASIC_SERIALIZE_TRAITS(bool, "bool")
ZARVO_BASIC_SERIALIZE_TRAITS(char, "char")
ZARVO_BASIC_SERIALIZE_TRAITS(SInt8, "SInt8")
ZARVO_BASIC_SERIALIZE_TRAITS(UInt8, "UInt8")
ZARVO_BASIC_SERIALIZE_TRAITS(SInt16, "SInt16")
ZARVO_BASIC_SERIALIZE_TRAITS(UInt16, "UInt16")
ZARVO_BASIC_SERIALIZE_TRAITS(SInt32, "int")
ZARVO_BASIC_SERIALIZE_TRAITS(UInt32, "unsigned int")
ZARVO_BASIC_SERIALIZE_TRAITS(SInt64, "SInt64")
ZARVO_BASIC_SERIALIZE_TRAITS(UInt64, "UInt64")
ZARVO_BASIC_SERIALIZE_TRAITS(float, "float")
ZARVO_BASIC_SERIALIZE_TRAITS(double, "double")
#undef ZARVO_BASIC_SERIALIZE_TRAITS

// ---- Containers. Each is a node of the container's type name holding an
// "Array" node; back-ends implement TransferSTLStyleArray, TransferSTLStyleMap
// and TransferSTLStyleSet, and resize through ResizeSTLStyleArray.

namespace serialize_detail
{
template <class Element>
struct ArrayTraitsBase
{
    static constexpr bool IsBasicType() { return false; }
    static constexpr bool IsContainer() { return true; }
    static constexpr bool MightContainPPtr() { return SerializeTraits<Element>::MightContainPPtr(); }
    static constexpr bool AllowTransferOptimization() { return false; }
    // The element count word.
    static constexpr size_t MinimumStreamedSize() { return 4; }
    static constexpr bool AlignAfterArray() { return false; }
};

// The growable arrays: one "vector" of elements, aligned after when the elements ask for it.
template <class Element>
struct VectorTraitsBase : ArrayTraitsBase<Element>
{
    typedef Element element_type;
    static const char* GetTypeString() { return "vector"; }
    static constexpr bool IgnoreTypeInSafeRead() { return true; }
    static constexpr bool IsContinuousMemory() { return true; }

    template <class Container, class TransferFunction>
    static void Transfer(Container& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(data, kNoTransferMetaFlags);
        if constexpr (SerializeTraits<Element>::AlignAfterArray())
            transfer.Align();
    }
};
} // namespace serialize_detail

template <class Traits, class Allocator>
struct SerializeTraits<std::basic_string<char, Traits, Allocator>> : serialize_detail::ArrayTraitsBase<char>
{
    typedef std::basic_string<char, Traits, Allocator> value_type;
    typedef char element_type;
    static const char* GetTypeString() { return "string"; }
    // A string is read with the scalar pattern under "string".
    static constexpr bool IgnoreTypeInSafeRead() { return false; }
    static constexpr bool IsContinuousMemory() { return true; }

    template <class TransferFunction>
    static void Transfer(value_type& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(data, kMetaFlagHidden);
        transfer.Align();
    }
    // New characters are 1 until read: a stored string without element data stays recognisable.
    static bool ResizeSTLStyleArray(value_type& data, size_t count)
    {
        data.resize(count, static_cast<char>(1));
        return true;
    }
};

template <class T, class Allocator>
struct SerializeTraits<std::vector<T, Allocator>> : serialize_detail::VectorTraitsBase<T>
{
    static_assert(!std::is_same_v<T, bool>, "std::vector<bool> has no addressable elements: use dynamic_array<bool>");
    typedef std::vector<T, Allocator> value_type;
    static bool ResizeSTLStyleArray(value_type& data, size_t count)
    {
        data.resize(count);
        return true;
    }
};

template <class T>
struct SerializeTraits<dynamic_array<T>> : serialize_detail::VectorTraitsBase<T>
{
    typedef dynamic_array<T> value_type;
    // False when memory ran out (reported by the memory manager); the array is then unchanged.
    static bool ResizeSTLStyleArray(value_type& data, size_t count) { return data.resize(count); }
};

template <class First, class Second>
struct SerializeTraits<std::pair<First, Second>>
{
    typedef std::pair<First, Second> value_type;
    static const char* GetTypeString() { return "pair"; }
    static constexpr bool IsBasicType() { return false; }
    static constexpr bool IsContainer() { return false; }
    static constexpr bool MightContainPPtr()
    {
        return SerializeTraits<std::remove_const_t<First>>::MightContainPPtr() ||
               SerializeTraits<Second>::MightContainPPtr();
    }
    static constexpr bool AllowTransferOptimization() { return false; }
    static constexpr size_t MinimumStreamedSize()
    {
        return SerializeTraits<std::remove_const_t<First>>::MinimumStreamedSize() +
               SerializeTraits<Second>::MinimumStreamedSize();
    }
    static constexpr bool IgnoreTypeInSafeRead() { return true; }
    static constexpr bool AlignAfterArray() { return false; }

    template <class TransferFunction>
    static void Transfer(value_type& data, TransferFunction& transfer)
    {
        transfer.Transfer(data.first, "first");
        transfer.Transfer(data.second, "second");
    }
};

template <class Key, class Value, class Compare, class Allocator>
struct SerializeTraits<std::map<Key, Value, Compare, Allocator>> : serialize_detail::ArrayTraitsBase<std::pair<Key, Value>>
{
    typedef std::map<Key, Value, Compare, Allocator> value_type;
    // Elements are read into this and then inserted: the stored key is const.
    typedef std::pair<Key, Value> element_type;
    static const char* GetTypeString() { return "map"; }
    static constexpr bool IgnoreTypeInSafeRead() { return true; }

    template <class TransferFunction>
    static void Transfer(value_type& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleMap(data, kNoTransferMetaFlags);
    }
};

template <class Key, class Value, class Compare, class Allocator>
struct SerializeTraits<std::multimap<Key, Value, Compare, Allocator>>
    : serialize_detail::ArrayTraitsBase<std::pair<Key, Value>>
{
    typedef std::multimap<Key, Value, Compare, Allocator> value_type;
    typedef std::pair<Key, Value> element_type;
    static const char* GetTypeString() { return "map"; }
    static constexpr bool IgnoreTypeInSafeRead() { return true; }

    template <class TransferFunction>
    static void Transfer(value_type& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleMap(data, kNoTransferMetaFlags);
    }
};

template <class T, class Compare, class Allocator>
struct SerializeTraits<std::set<T, Compare, Allocator>> : serialize_detail::ArrayTraitsBase<T>
{
    typedef std::set<T, Compare, Allocator> value_type;
    typedef T element_type;
    static const char* GetTypeString() { return "set"; }
    static constexpr bool IgnoreTypeInSafeRead() { return true; }

    template <class TransferFunction>
    static void Transfer(value_type& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleSet(data, kNoTransferMetaFlags);
    }
};

// Whether a container stores its elements contiguously (bulk copies, resource-image borrowing).
template <class T>
concept SerializeContinuousArray = requires { { SerializeTraits<T>::IsContinuousMemory() } -> std::convertible_to<bool>; } &&
                                   SerializeTraits<T>::IsContinuousMemory();
