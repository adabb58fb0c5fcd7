#pragma once
// The macros every engine class uses to declare its identity and its transfer
// function. A class declares itself in its header:
//
//   class Light : public Behaviour
//   {
//       REGISTER_DERIVED_CLASS(Light, Behaviour)   // ID, name and base from the class table
//       DECLARE_OBJECT_SERIALIZE()                 // Transfer template + the six virtual entries
//   public:
//       Light(MemoryLabel label, ObjectCreationMode mode);
//   protected:
//       ~Light() override;                        // objects die only through the destruction operations
//   };
//
// and implements it in its .cpp (after the Transfer template's body, which the
// explicit instantiations need):
//
//   #include "Runtime/ObjectModel/ClassRegistry/ClassRegistration.h"
//   #include <the transfer back-ends>               // supplied by the serialization layer
//
//   IMPLEMENT_CLASS(Light)                          // factory and size (ClassRegistration.h)
//
//   template <class TransferFunction>
//   void Light::Transfer(TransferFunction& transfer)
//   {
//       Super::Transfer(transfer);
//       ... the class's fields in order ...
//   }
//   IMPLEMENT_OBJECT_SERIALIZE(Light)
//
// One transfer function serves every back-end. IMPLEMENT_OBJECT_SERIALIZE
// instantiates it for the six back-ends (so derived classes in other files can
// call Super::Transfer) and defines the six virtual entries of Object, each as
//
//   void Light::TransferWithXxx(Xxx& transfer) { transfer.TransferObjectRoot(*this); }
//
// Every back-end therefore provides
//
//   template <class T> void TransferObjectRoot(T& object);
//
// which runs object.T::Transfer(*this) inside whatever root the back-end wants:
// the type-tree builder and the type-tree-checked reader open the root node
// "Base" named T::GetClassStringStatic(); the streamed readers, the writer and
// the reference remapper call the transfer function directly.
//
// A class with no fields of its own needs neither serialize macro: it inherits
// the entries of its base (Object's do nothing).

#include "Runtime/ObjectModel/ClassRegistry/ClassTable.h"
#include "Runtime/ObjectModel/Serialization/TransferBackEndsFwd.h"

// The transfer back-ends, in the order of Object's virtual entries.
class UnusedTransferBackEnd;  // a back-end the player does not have; never defined

// Identity of a class whose class ID is given explicitly. Leaves the access public.
#define REGISTER_DERIVED_CLASS_WITH_ID(TYPE, BASE, CLASS_ID)                                                          \
public:                                                                                                               \
    typedef TYPE ThisType;                                                                                            \
    typedef BASE Super;                                                                                               \
    static_assert(ClassTableContains(CLASS_ID), #TYPE ": the class ID is not in the class table");                    \
    static_assert(kClassTable[ClassTableIndexOf(CLASS_ID)].baseClassID == BASE::GetClassIDStatic(),                   \
                  #TYPE ": the base class differs from the class table");                                             \
    static constexpr int GetClassIDStatic() { return CLASS_ID; }                                                      \
    static constexpr const char* GetClassStringStatic() { return kClassTable[ClassTableIndexOf(CLASS_ID)].name; }     \
    static constexpr bool IsAbstractStatic() { return kClassTable[ClassTableIndexOf(CLASS_ID)].isAbstract; }          \
    int GetClassIDVirtual() const override { return CLASS_ID; }                                                       \
                                                                                                                      \
public:

// Identity of a class of the class table: the class's name must be its table name.
#define REGISTER_DERIVED_CLASS(TYPE, BASE) REGISTER_DERIVED_CLASS_WITH_ID(TYPE, BASE, ClassID_##TYPE)

#define DECLARE_OBJECT_SERIALIZE()                                                                                    \
public:                                                                                                               \
    template <class TransferFunction>                                                                                 \
    void Transfer(TransferFunction& transfer);                                                                        \
    void TransferWithSafeBinaryRead(SafeBinaryRead& transfer) override;                                               \
    void TransferWithStreamedBinaryReadSwapped(StreamedBinaryRead<true>& transfer) override;                          \
    void TransferWithProxyTransfer(ProxyTransfer& transfer) override;                                                 \
    void TransferWithRemapPPtrTransfer(RemapPPtrTransfer& transfer) override;                                         \
    void TransferWithStreamedBinaryRead(StreamedBinaryRead<false>& transfer) override;                                \
    void TransferWithStreamedBinaryWrite(StreamedBinaryWrite<false>& transfer) override;                              \
                                                                                                                      \
public:

// Use in the class's .cpp, inside the class's namespace, after the Transfer template's body.
#define IMPLEMENT_OBJECT_SERIALIZE(TYPE)                                                                              \
    template void TYPE::Transfer(SafeBinaryRead&);                                                                    \
    template void TYPE::Transfer(StreamedBinaryRead<true>&);                                                          \
    template void TYPE::Transfer(ProxyTransfer&);                                                                     \
    template void TYPE::Transfer(RemapPPtrTransfer&);                                                                 \
    template void TYPE::Transfer(StreamedBinaryRead<false>&);                                                         \
    template void TYPE::Transfer(StreamedBinaryWrite<false>&);                                                        \
    void TYPE::TransferWithSafeBinaryRead(SafeBinaryRead& transfer) { transfer.TransferObjectRoot(*this); }           \
    void TYPE::TransferWithStreamedBinaryReadSwapped(StreamedBinaryRead<true>& transfer)                              \
    {                                                                                                                 \
        transfer.TransferObjectRoot(*this);                                                                           \
    }                                                                                                                 \
    void TYPE::TransferWithProxyTransfer(ProxyTransfer& transfer) { transfer.TransferObjectRoot(*this); }             \
    void TYPE::TransferWithRemapPPtrTransfer(RemapPPtrTransfer& transfer) { transfer.TransferObjectRoot(*this); }     \
    void TYPE::TransferWithStreamedBinaryRead(StreamedBinaryRead<false>& transfer)                                    \
    {                                                                                                                 \
        transfer.TransferObjectRoot(*this);                                                                           \
    }                                                                                                                 \
    void TYPE::TransferWithStreamedBinaryWrite(StreamedBinaryWrite<false>& transfer)                                  \
    {                                                                                                                 \
        transfer.TransferObjectRoot(*this);                                                                           \
    }
