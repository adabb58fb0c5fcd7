#pragma once
// The navigation manager's lists of registered components (agents,
// obstacles, links). Each element keeps its own position in the list (-1
// while not registered), so removing is a swap with the last element and
// order is not kept: nothing relies on it.
//
//   NavMeshRegistry<NavMeshAgent> agents;
//   agents.Add(agent);                 // agent.GetRegistryIndex() == agents.size() - 1
//   agents.Remove(agent);              // the last element takes its place; agent's index -1
//
// T has GetRegistryIndex() and SetRegistryIndex(int). Main thread only.

#include "Runtime/CoreServices/Containers/DynamicArray.h"

#include <cstddef>

template <class T>
class NavMeshRegistry
{
public:
    NavMeshRegistry() : m_Elements(kMemDynamicArray) {}

    void Add(T& element)
    {
        const size_t index = m_Elements.size();
        m_Elements.push_back(&element);
        // Out of memory the element stays unregistered.
        element.SetRegistryIndex(m_Elements.size() > index ? int(index) : -1);
    }

    // An element that is not registered here is left alone.
    void Remove(T& element)
    {
        const int index = element.GetRegistryIndex();
        if (index < 0 || size_t(index) >= m_Elements.size() || m_Elements[size_t(index)] != &element)
            return;
        T* last = m_Elements.back();
        m_Elements[size_t(index)] = last;
        last->SetRegistryIndex(index);
        m_Elements.pop_back();
        element.SetRegistryIndex(-1);
    }

    size_t size() const { return m_Elements.size(); }
    bool empty() const { return m_Elements.empty(); }
    T& operator[](size_t i) const { return *m_Elements[i]; }

private:
    dynamic_array<T*> m_Elements;
};
