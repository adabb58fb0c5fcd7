/*
 * Turns each group's size and level heights into distances when the group is added or updated, so
 * that a cull only compares numbers. Groups enter through AddGroup, which hands them their slot,
 * and leave through RemoveGroup, which keeps the array dense by moving the last record.
 * ComputeMasks then reads the records together with the global bias and maximum level. Slot
 * numbers are therefore not stable, and each move must be reported to the group concerned.
 */
#include "Runtime/RenderingCore/LevelOfDetailRegistry.h"

#include "Runtime/CoreServices/Modules/RuntimeInitializers.h"
#include "Runtime/RenderingCore/LODGroup.h"

#include <algorithm>
#include <cmath>

namespace
{
LevelOfDetailRegistry* s_LevelOfDetailRegistry = nullptr;
} // namespace

LevelOfDetailRegistry::LevelOfDetailRegistry()
{
    // Slot 0 is reserved for disabled groups.
    m_Records.push_back(LODRecord());
}

void LevelOfDetailRegistry::Fill(LODRecord& record, LODGroup& group, const Vector3f& worldReferencePoint,
                                 float worldSize)
{
    record.worldReferencePoint = worldReferencePoint;
    record.group = &group;
    const int count = std::min(group.GetLODCount(), kMaximumLODLevels);
    record.levelCount = count;
    float maxDistance = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        // World size 2 with heights 0.6, 0.3 and 0.1 gives distances of about 3.33, 6.67 and 20,
        // and a squared maximum of 400.
        record.distance[i] = worldSize / group.GetLOD(i).screenRelativeHeight;
        maxDistance = std::max(maxDistance, record.distance[i]);
    }
    record.maxDistanceSqr = maxDistance * maxDistance;
    const float transition = group.GetScreenRelativeTransitionHeight();
    record.fadeDistance = 0.0f;
    if (transition > 0.00001f && count > 0)
    {
        const float first = group.GetLOD(0).screenRelativeHeight;
        // The fade band is the extra distance at which level 0 would shrink by the transition
        // height: size 2, first height 0.6 and transition 0.1 give 4 - 3.33 = 0.67. The same width
        // serves every level.
        record.fadeDistance = worldSize / (first - transition) - worldSize / first;
    }
}

int LevelOfDetailRegistry::AddGroup(LODGroup& group, const Vector3f& worldReferencePoint, float worldSize)
{
    const int index = int(m_Records.size());
    m_Records.push_back(LODRecord());
    group.SetLODGroupIndex(index);
    Fill(m_Records[index], group, worldReferencePoint, worldSize);
    m_Records[index].forcedMask = 0;
    return index;
}

void LevelOfDetailRegistry::UpdateGroup(int index, LODGroup& group, const Vector3f& worldReferencePoint,
                                        float worldSize)
{
    if (index > 0 && index < GetRecordCount())
        Fill(m_Records[index], group, worldReferencePoint, worldSize);
}

void LevelOfDetailRegistry::UpdateReferencePoint(int index, const Vector3f& worldReferencePoint)
{
    if (index > 0 && index < GetRecordCount())
        m_Records[index].worldReferencePoint = worldReferencePoint;
}

void LevelOfDetailRegistry::RemoveGroup(LODGroup& group)
{
    const int index = group.GetLODGroupIndex();
    // The pointer comparison makes sure that a stale index cannot remove another group's record.
    if (index <= 0 || index >= GetRecordCount() || m_Records[index].group != &group)
        return;
    const int last = GetRecordCount() - 1;
    if (index != last)
    {
        // With records 0 to 4, removing 2 copies record 4 into slot 2 and tells its group so. The
        // forced mask travels with the record.
        m_Records[index] = m_Records[last];
        if (LODGroup* moved = m_Records[index].group)
            moved->NotifyLODGroupIndexChange(index);
    }
    m_Records.pop_back();
    group.SetLODGroupIndex(-1);
}

void LevelOfDetailRegistry::SetForcedMask(int index, uint32_t mask)
{
    if (index > 0 && index < GetRecordCount())
        m_Records[index].forcedMask = mask;
}

void LevelOfDetailRegistry::ComputeMasks(const LODParameters& parameters, uint8_t* masks, float* fades) const
{
    const int count = GetRecordCount();
    if (count == 0)
        return;
    const float bias = m_LODBias;
    // Scales camera distance instead of the stored distances, so the records suit any camera.
    // Dividing the field of view by 360 gives half the angle in radians; 60 degrees at bias 1
    // yields about 1.155. A larger bias keeps finer levels for longer.
    const float factor = parameters.isOrthographic
                             ? 2.0f * parameters.orthographicSize / bias
                             : 2.0f * std::tan(parameters.fieldOfView * 3.1415927f / 360.0f) / bias;
    masks[0] = 0;
    fades[0] = 0.0f;
    // Levels finer than the maximum level setting are skipped. A group with no level left gets
    // mask 0.
    const int startLevel = std::clamp(m_MaximumLODLevel, 0, kMaximumLODLevels);
    for (int i = 1; i < count; ++i)
    {
        const LODRecord& record = m_Records[i];
        if (record.forcedMask != 0)
        {
            masks[i] = uint8_t(record.forcedMask & 0xFFu);
            fades[i] = 1.0f;
            continue;
        }
        int level = startLevel;
        uint32_t bit = 1u << level;
        float d;
        if (parameters.isOrthographic)
        {
            // Orthographic size does not depend on distance, so the group's position plays no
            // part: size 5 at bias 1 compares every level with 10.
            d = factor;
            while (level < record.levelCount && record.distance[level] <= d)
            {
                ++level;
                bit <<= 1;
            }
        }
        else
        {
            const float d2 = factor * factor * SqrMagnitude(parameters.position - record.worldReferencePoint);
            if (d2 > record.maxDistanceSqr)
            {
                masks[i] = 0;
                fades[i] = 0.0f;
                continue;
            }
            // Compares squares, so the square root below is taken only for groups that fade.
            while (level < record.levelCount && record.distance[level] * record.distance[level] <= d2)
            {
                ++level;
                bit <<= 1;
            }
            d = level < record.levelCount && record.fadeDistance != 0.0f ? std::sqrt(d2) : 0.0f;
        }
        if (level >= record.levelCount)
        {
            masks[i] = 0;
            fades[i] = 0.0f;
            continue;
        }
        const float remaining = record.distance[level] - d;
        if (record.fadeDistance != 0.0f && remaining < record.fadeDistance)
        {
            // Inside the band the next level draws too, and the fade falls towards 0 at the
            // level's end. With the distances above, a camera 5.5 away gives d = 6.35, remaining
            // 0.32, mask 6 and fade 0.47.
            masks[i] = uint8_t((bit | bit << 1) & 0xFFu);
            fades[i] = remaining / record.fadeDistance;
        }
        else
        {
            masks[i] = uint8_t(bit & 0xFFu);
            fades[i] = 1.0f;
        }
    }
}

LevelOfDetailRegistry* GetLevelOfDetailRegistryPtr()
{
    return s_LevelOfDetailRegistry;
}

LevelOfDetailRegistry& GetLevelOfDetailRegistry()
{
    // Must be called only between creation and destruction; the pointer version allows for a
    // missing registry.
    return *s_LevelOfDetailRegistry;
}

void CreateLevelOfDetailRegistry()
{
    if (!s_LevelOfDetailRegistry)
        s_LevelOfDetailRegistry = new LevelOfDetailRegistry();
}

void DestroyLevelOfDetailRegistry()
{
    delete s_LevelOfDetailRegistry;
    // Groups that unregister later see null and reset their own index.
    s_LevelOfDetailRegistry = nullptr;
}

namespace
{
RegisterRuntimeInitializeAndCleanup s_LevelOfDetailRegistryInitializer(CreateLevelOfDetailRegistry,
                                                                       DestroyLevelOfDetailRegistry);
} // namespace
