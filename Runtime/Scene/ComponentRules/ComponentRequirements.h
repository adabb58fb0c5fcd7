#pragma once
// The engine's built-in component rules, by class ID:
//   - which classes a component class needs on the same GameObject
//     (a Joint needs a Rigidbody, a Canvas a RectTransform ...);
//   - which classes it may not share a GameObject with (3D and 2D physics,
//     mesh and sprite rendering);
//   - which classes a GameObject may hold more than once (joints, colliders,
//     audio sources, scripts ...).
//
//   const ClassIDList& required = GetRequiredComponents(ClassID(HingeJoint));   // {Rigidbody}
//   const ClassIDList& conflicts = GetConflictingComponents(ClassID(Rigidbody)); // {Rigidbody2D, Collider2D, Joint2D}
//   bool many = IsMultipleAllowed(ClassID(BoxCollider));                         // true
//
// Rules entered for a class hold for every class derived from it (abstract
// ones included), so a query is one lookup. The tables are computed once, at
// the first query after the class registry is complete, and the lists are
// sorted ascending so that membership is a binary search. Main thread only.

#include <cstdint>

template <typename T>
class dynamic_array;
typedef dynamic_array<int> ClassIDList;

// Sorted, distinct required class IDs; empty for a class without rules or an unknown ID.
const ClassIDList& GetRequiredComponents(int classID);
// Sorted, distinct class IDs the class conflicts with (the relation is directed).
const ClassIDList& GetConflictingComponents(int classID);
// Exact membership: a derived class is not allowed twice because its base is.
bool IsMultipleAllowed(int classID);

// Binary search in one of the sorted lists above.
bool ClassIDListContains(const ClassIDList& list, int classID);

// The tables' records live from engine start to shutdown (runtime initialiser);
// the rules are entered at the first query. Exposed for the start-up code and tests.
void CreateComponentRequirementTables();
void DestroyComponentRequirementTables();
