#pragma once
// LoadProgress: how far a load operation has come, counted in objects. The
// operation owns it (on the loading thread) and points it at its progress
// value, which scripts read from the main thread; the object store raises the
// total for a whole-file load and counts every object it handles, also the
// ones it skips, so the value always reaches the scale at the end.
//
//   std::atomic<float> progress{0};
//   LoadProgress loadProgress(&progress, 0.9f, 0);   // a level reports at most 0.9 until activated
//   store.LoadFileCompletelyThreaded("level1", nullptr, nullptr, -1, true, &loadProgress);
//   // progress == 0.9 once every object of the file was handled
//
// It lives in the object model because the object store updates it; the
// asynchronous operations of the asset loaders own the values it points at.

#include <atomic>

class LoadProgress
{
public:
    // target may be null (nothing is published); scale is what a complete load reports.
    explicit LoadProgress(std::atomic<float>* target = nullptr, float scale = 1.0f, float total = 0.0f)
        : m_Target(target), m_Scale(scale), m_Total(total), m_Current(0.0f)
    {
    }

    // More objects to come.
    void AddTotal(float count) { m_Total += count; }
    // count more objects handled (never past the total); publishes scale x current / total
    // (the scale itself while the total is 0).
    void ItemProcessed(float count = 1.0f)
    {
        m_Current = m_Current + count < m_Total ? m_Current + count : m_Total;
        if (m_Target)
            m_Target->store(m_Total > 0.0f ? m_Scale * m_Current / m_Total : m_Scale, std::memory_order_relaxed);
    }

    float GetTotal() const { return m_Total; }
    float GetCurrent() const { return m_Current; }
    float GetScale() const { return m_Scale; }

private:
    std::atomic<float>* m_Target;
    float m_Scale;
    float m_Total;
    float m_Current;
};
