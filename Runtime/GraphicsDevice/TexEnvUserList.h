#pragma once
// The bindings that cache one texture's values. The texture owns the list;
// each binding remembers the list and its index in it, so a binding that is
// destroyed or rebound leaves the list without knowing the texture, and the
// texture tells a binding of its own by its list. Main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"

class TexEnv;

class TexEnvUserList
{
public:
    TexEnvUserList() : m_Users(kMemDynamicArray) {}
    TexEnvUserList(const TexEnvUserList&) = delete;
    TexEnvUserList& operator=(const TexEnvUserList&) = delete;
    // A texture forgets its users before it goes; this is the last safety net.
    ~TexEnvUserList() { Clear(); }

    // Appends the binding and stores its index in it.
    void Add(TexEnv* user);
    // Swap-removes the binding at index; an index that does not name it changes nothing.
    void Remove(TexEnv* user, int index);
    // Every binding forgets the texture.
    void Clear();

    int size() const { return int(m_Users.size()); }
    TexEnv* const* begin() const { return m_Users.begin(); }
    TexEnv* const* end() const { return m_Users.end(); }

private:
    dynamic_array<TexEnv*> m_Users;
};
