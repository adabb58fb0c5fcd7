// The crowd's per-frame update. Steps that touch shared state (requests, the
// path queue, the grid, off-mesh links, collisions) run on the main thread;
// the per-agent phases run in slices of the active list, one job per slice,
// each slice with a query object of its own. A job writes only its own
// agents and reads only what earlier phases wrote, so the result is the same
// for any number of slices. The one step that would break that, an agent
// snapping onto its goal while others read its position, is applied on the
// main thread between steering and avoidance.

#include "Runtime/CoreServices/Jobs/JobScheduler.h"
#include "Runtime/CoreServices/Logging/LogAssert.h"
#include "Runtime/Navigation/Core/CrowdManager.h"
#include "Runtime/Navigation/Core/NavMeshGeometry.h"
#include "Runtime/Navigation/Core/NavMeshQuery.h"
#include "Runtime/Navigation/Core/PathSearchSnapshot.h"
#include "Runtime/Navigation/Core/ProximityGrid.h"
#include "Runtime/Navigation/Core/TiledNavMesh.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// A neighbour search looks at no more than 64 grid ids. The limit counts raw ids, before the agent
// itself, lower priorities and items at another height are sorted out, so fewer than 64 may be
// left for the eight neighbour places.
constexpr int kMaxGridQueryIds = 64;
constexpr int kMaxMoveVisited = 16;
// Phase 1 asks for three corners, phase 5 for up to kMaxCorners. The corners left by phase 5 are
// what the next update's UpdateBoundary reads, since it runs before the walking agents' corners
// are found anew.
constexpr int kCornersWhileWalking = 3;
// Tied to the number of slice queries: each slice needs a query object of its own, so there can't
// be more slices than queries.
constexpr int kMaxSlices = CrowdManager::kSliceQueries;
constexpr int kCollisionIterations = 4;
// Stands in for an obstacle's priority in ResolveCollisions. An agent with a value below 255 takes
// the whole push away from an obstacle, one with exactly 255 half of it, a higher one none.
constexpr float kObstaclePriority = 255.0f;
// The steering's "arrived" mark: set by the steering job, turned into the
// snap onto the goal (braking 1) on the main thread before avoidance.
constexpr std::uint8_t kBrakingArrived = 2;

// A run of neighbouring positions in the active list, not of agent handles. The slices of one
// update don't overlap and together cover the whole list.
struct CrowdSlice
{
    int first;  // into the active list
    int count;
    NavMeshQuery* query;
};

// What the jobs work on. The update keeps it process-wide, so one crowd
// updates at a time.
struct CrowdUpdateContext
{
    float dt;
    const ObstacleAvoidanceParams* avoidanceParams;
    const ProximityGrid* grid;
    // Filters, agents and animations are indexed by agent handle, so a position in the active list
    // has to go through activeAgents first.
    const QueryFilter* filters;
    const CrowdObstacle* obstacles;
    CrowdAgent* agents;
    OffMeshAnimation* animations;
    const int* activeAgents;
    int activeAgentCount;
    // Splits the grid ids. With 3 agents and 2 obstacles, ids 0 to 2 are positions in
    // activeAgents, and ids 3 and 4 are activeObstacles[0] and [1]. BuildProximityGrid sets it
    // together with the grid pointer and gridObstacleCount, before the first jobs start.
    int gridAgentCount;  // agents with grid ids; obstacles follow them
    const int* activeObstacles;
    int gridObstacleCount;
    const TiledNavMesh* nav;
};

// Written on the main thread while no job runs and only read by the jobs, which is why they need
// no lock for it.
CrowdUpdateContext s_Update;
// The gate in front of s_Update. It is taken at the start of an update and given back on each way
// out after that, the early return included.
std::atomic<bool> s_UpdateRunning{false};

float Length2D(const float* v)
{
    return std::sqrt(v[0] * v[0] + v[2] * v[2]);
}

float LengthSqr(const float* v)
{
    return VecDot(v, v);
}

// Twice the signed area of abc in x/z: not negative when c lies on a's side of the wall ab.
float TriArea2D(const float* a, const float* b, const float* c)
{
    // Height plays no part. With a at the origin and b at x = 1, a point c at z = -1 gives 0 * 0 -
    // 1 * (-1) = 1, and one at z = 1 gives -1.
    const float abx = b[0] - a[0], abz = b[2] - a[2];
    const float acx = c[0] - a[0], acz = c[2] - a[2];
    return acx * abz - abx * acz;
}

// How fully an agent gives way to another by their priorities: a lower value gives way.
float PriorityFactor(float self, float other)
{
    // The shares of a pair add up to one: 0.5 and 0.5 for equal values, 1 and 0 otherwise. Two
    // agents that both see each other therefore split a push and don't double it.
    return self == other ? 0.5f : (self < other ? 1.0f : 0.0f);
}

// v moved toward w by at most maxDelta (in 3D).
void MoveToward(float* v, const float* w, float maxDelta)
{
    float d[3];
    VecSub(d, w, v);
    const float length = std::sqrt(LengthSqr(d));
    // As long as maxDelta isn't negative, this case also takes a difference of zero, so the
    // division below has a length above zero. From the origin toward (3, 0, 4) with maxDelta 1,
    // the length is 5 and v becomes (0.6, 0, 0.8).
    if (length <= maxDelta)
        VecCopy(v, w);
    else
        VecMad(v, v, d, maxDelta / length);
}

// The box an agent takes in the grid: from where it is to where twice its velocity leads, grown by its radius.
void AgentBox(const float* pos, const float* vel, float radius, float* minX, float* minZ, float* maxX, float* maxZ)
{
    // Looks two seconds ahead, the same span as the longest contact time FindNeighbours accepts.
    // At x = 1 with velocity 3 and radius 0.5 the end is 7, and the box runs from 0.5 to 7.5.
    const float endX = pos[0] + 2.0f * vel[0], endZ = pos[2] + 2.0f * vel[2];
    *minX = MinFloat(pos[0], endX) - radius;
    *maxX = MaxFloat(pos[0], endX) + radius;
    *minZ = MinFloat(pos[2], endZ) - radius;
    *maxZ = MaxFloat(pos[2], endZ) + radius;
}

// ---- Phase 1: neighbours, boundaries, corners and path validity ----

void FindNeighbours(CrowdAgent& agent, int self)
{
    // Collects what the agent could touch within two seconds, soonest first. It reads the
    // position, velocity and parameters of other agents, none of which a phase 1 job writes; keep
    // it so when adding to this phase.
    const CrowdUpdateContext& u = s_Update;
    // Emptied before the early return, so that separation, avoidance and collisions find no old
    // neighbours for an agent on a link or one without the avoidance flag. Such an agent isn't
    // pushed by others, though others may still list it.
    agent.neighbourCount = 0;
    if (agent.state == kCrowdAgentOffMesh || !(agent.params.updateFlags & kCrowdObstacleAvoidance))
        return;
    float minX, minZ, maxX, maxZ;
    AgentBox(agent.npos, agent.vel, agent.params.radius, &minX, &minZ, &maxX, &maxZ);
    // The order of the ids counts because equal times keep the order of arrival. Overlapping items
    // all have time 0, and once eight of them are held a ninth is turned away.
    const int order = (agent.vel[0] < 0.0f ? ProximityGrid::kOrderHighXFirst : 0) |
                      (agent.vel[2] < 0.0f ? ProximityGrid::kOrderHighZFirst : 0);
    std::uint16_t ids[kMaxGridQueryIds];
    const int count = u.grid ? u.grid->QueryItems(minX, minZ, maxX, maxZ, ids, kMaxGridQueryIds, order) : 0;
    for (int i = 0; i < count; ++i)
    {
        const int id = ids[i];
        const float* pos;
        const float* vel;
        float radius, height;
        if (id < u.gridAgentCount)
        {
            const CrowdAgent& other = u.agents[u.activeAgents[id]];
            // The agent knows itself by its position in the active list. Others with a lower
            // priority value are left out because they are the ones to give way: an agent of 50
            // ignores one of 20 but keeps those of 50 and 70.
            if (id == self || other.params.avoidancePriority < agent.params.avoidancePriority)
                continue;
            pos = other.npos;
            vel = other.vel;
            radius = other.params.radius;
            height = other.params.height;
        }
        else if (id - u.gridAgentCount < u.gridObstacleCount)
        {
            const CrowdObstacle& obstacle = u.obstacles[u.activeObstacles[id - u.gridAgentCount]];
            pos = obstacle.pos;
            vel = obstacle.vel;
            radius = obstacle.radius;
            height = obstacle.height;
        }
        else
            continue;
        // Both heights are measured upward from the position. An agent of height 2 at y = 0 skips
        // something standing at y = 3; ranges that just touch still count as meeting.
        if (agent.npos[1] > pos[1] + height || pos[1] > agent.npos[1] + agent.params.height)
            continue;
        const float dx = pos[0] - agent.npos[0], dz = pos[2] - agent.npos[2];
        const float distance = std::sqrt(dx * dx + dz * dz);
        const float gap = distance - agent.params.radius - radius;
        // Items that already touch or overlap keep time 0 whatever their velocities, and so come
        // to the front of the list.
        float time = 0.0f;
        if (gap > 0.00001f)
        {
            // The offset isn't normalised, so this is the closing speed times the distance;
            // multiplying by the distance below evens that out. At distance 5 with radii of 0.5
            // the gap is 4, and a closing speed of 2 gives 10, hence 5 * 4 / 10 = 2 seconds, just
            // kept.
            const float closing = (agent.vel[0] - vel[0]) * dx + (agent.vel[2] - vel[2]) * dz;
            time = distance * gap / closing;
            // Written as a negated range so that a result that is not a number fails too. Items
            // moving apart give a negative time, and equal velocities divide by zero; both are
            // passed over.
            if (!(time >= 0.0f && time <= 2.0f))
                continue;
        }
        // Kept sorted by time; an equal time goes after those already held.
        int at = agent.neighbourCount;
        while (at > 0 && agent.neighbours[at - 1].time > time)
            --at;
        // Reached only when the list is full and nothing in it comes later than the new item.
        if (at >= CrowdAgent::kMaxNeighbours)
            continue;
        // In a full list the shift starts at the last place and overwrites the neighbour there,
        // the one with the latest contact. Otherwise it starts at the first free place and nothing
        // is lost.
        const int last = agent.neighbourCount < CrowdAgent::kMaxNeighbours ? agent.neighbourCount
                                                                          : CrowdAgent::kMaxNeighbours - 1;
        for (int k = last; k > at; --k)
            agent.neighbours[k] = agent.neighbours[k - 1];
        agent.neighbours[at].id = id;
        agent.neighbours[at].time = time;
        if (agent.neighbourCount < CrowdAgent::kMaxNeighbours)
            ++agent.neighbourCount;
    }
}

// Keeps the walls near the agent for Avoid. It works with the corners the agent brought into this
// update, because FindCornersAndShortcuts runs after it in the same job.
void UpdateBoundary(CrowdAgent& agent, const QueryFilter& filter, NavMeshQuery* query)
{
    if (agent.state == kCrowdAgentOffMesh || !(agent.params.updateFlags & kCrowdObstacleAvoidance))
        return;
    const PathCorridor& corridor = agent.corridor;
    const bool atLastPoly = corridor.GetPathCount() == 0 || corridor.GetFirstPoly() == corridor.GetLastPoly();
    const bool cornerEnds = agent.cornerCount > 0 &&
                            (agent.cornerFlags[0] & (kStraightPathEnd | kStraightPathOffMeshConnection)) != 0;
    // On the last polygon, or when the next corner is the path's end or a link, the boundary is
    // reset and not refreshed.
    if (atLastPoly || cornerEnds)
    {
        agent.boundary.Reset();
        return;
    }
    // Walls are gathered as far as two seconds of travel plus the radius, and again only after a
    // quarter of that has been covered. At speed 3 with radius 0.5 the range is 6.5 and the next
    // gathering comes 1.625 away from the last centre; a standing agent's threshold shrinks to
    // 0.125.
    const float range = 2.0f * std::sqrt(LengthSqr(agent.vel)) + agent.params.radius;
    const float quarter = range * 0.25f;
    if (VecDist2DSqr(agent.boundary.GetCenter(), agent.npos) >= quarter * quarter)
        agent.boundary.Update(corridor.GetFirstPoly(), agent.npos, range, query, filter);
}

// Finds the next corners and, where a straighter way is open, shortens the corridor. Only walking
// agents take part: one waiting at a link keeps the corners it has, which TriggerOffMeshLinks
// needs to recognise the link again.
void FindCornersAndShortcuts(CrowdAgent& agent, const QueryFilter& filter, NavMeshQuery* query)
{
    if (agent.state != kCrowdAgentWalking)
        return;
    PathCorridor& corridor = agent.corridor;
    const NavStatus status = corridor.FindCorners(agent.cornerVerts, agent.cornerFlags, agent.cornerPolys,
                                                  &agent.cornerCount, kCornersWhileWalking, query);
    const float* pos = corridor.GetPos();
    if (agent.cornerCount == 1)
    {
        // One corner from a partial result means the path can't be followed to its end, so it is
        // marked invalid. Otherwise the corner is tried as a shortcut, unless the agent is within
        // 1 cm of it (0.0001 is a squared distance).
        if (NavStatusDetail(status, NavStatusPartialResult))
            corridor.SetValid(false);
        else if (VecDist2DSqr(&agent.cornerVerts[0], pos) >= 0.0001f)
            corridor.OptimizePathVisibility(&agent.cornerVerts[0], query, filter);
        return;
    }
    if (agent.cornerCount < 2)
        return;
    const float* corner0 = &agent.cornerVerts[0];
    const float* corner1 = &agent.cornerVerts[3];
    if (VecDist2DSqr(corner1, pos) < 0.0001f)
        return;
    float t = 0.0f, normal[3], height;
    std::uint32_t mask;
    float direct = 0.0f;
    // Tries the line past the first corner straight to the second. Any t but exactly 1 ends the
    // attempt and leaves the corridor as it is.
    query->RaycastWithCost(corridor.GetFirstPoly(), pos, corner1, filter, &t, normal, &mask, &direct, &height);
    if (t != 1.0f)
        return;
    float toFirst = 0.0f, onward = 0.0f, t0, t1;
    query->RaycastWithCost(corridor.GetFirstPoly(), pos, corner0, filter, &t0, normal, &mask, &toFirst, &height);
    query->RaycastWithCost(agent.cornerPolys[0], corner0, corner1, filter, &t1, normal, &mask, &onward, &height);
    // An open line isn't enough, because costly areas can make it dearer than the bend. A direct
    // cost of 15 against 4 + 6 keeps the corner; 8 against 10 takes the shortcut. Equal costs
    // change nothing.
    if (direct < toFirst + onward)
        corridor.OptimizePathVisibility(corner1, query, filter);
}

// Checks the stretch of the path just ahead. It can turn a valid path invalid but leaves an
// invalid one alone, so only code elsewhere, such as a new path, makes it valid again.
void CheckPathValidity(CrowdAgent& agent, const QueryFilter& filter, const NavMeshQuery* query)
{
    PathCorridor& corridor = agent.corridor;
    if (!corridor.IsValid())
        return;
    const PolyRef* path = corridor.GetPath();
    const int npath = corridor.GetPathCount();
    // The polygon up to which the path is checked: that of the first corner, else the second of
    // the path, else its only one. A corner with polygon 0 doesn't serve, and an empty path has
    // nothing to check.
    PolyRef b = 0;
    if (agent.cornerCount > 0 && agent.cornerPolys[0] != 0)
        b = agent.cornerPolys[0];
    else if (npath >= 2)
        b = path[1];
    else if (npath == 1)
        b = path[0];
    if (b == 0)
        return;
    // With the path A, B, C and b = B, the filter is asked about A and B, then the pair A, B is
    // looked up in the mesh. C waits until the agent gets nearer. If b isn't in the path, the
    // whole path is tested against the filter and nothing more.
    for (int i = 0; i < npath; ++i)
    {
        if (!query->PassFilter(path[i], filter))
        {
            corridor.SetValid(false);
            return;
        }
        if (path[i] == b)
        {
            // The first polygon has no predecessor, so there is no connection to look up.
            if (i > 0)
                corridor.SetValid(s_Update.nav->IsExtraLinkPresent(path[i - 1], b));
            return;
        }
    }
}

// The order within an agent matters: the boundary uses the old corners, then the corners are
// renewed, then the validity check uses the new ones. FindNeighbours gets i, the position in the
// list, because that is the agent's grid id.
std::uint32_t RunPhase1(void* data)
{
    const CrowdSlice& slice = *static_cast<const CrowdSlice*>(data);
    const CrowdUpdateContext& u = s_Update;
    for (int i = slice.first; i < slice.first + slice.count; ++i)
    {
        const int index = u.activeAgents[i];
        CrowdAgent& agent = u.agents[index];
        const QueryFilter& filter = u.filters[index];
        FindNeighbours(agent, i);
        UpdateBoundary(agent, filter, slice.query);
        FindCornersAndShortcuts(agent, filter, slice.query);
        CheckPathValidity(agent, filter, slice.query);
    }
    return 0;
}

// ---- Phase 3: steering, avoidance, integration ----

void Steer(CrowdAgent& agent, float dt)
{
    // Turns the first corner into a desired velocity, brakes near the goal and adds separation.
    // Other agents' positions are read here while their own steering may be running, so a job must
    // not write npos.
    const CrowdUpdateContext& u = s_Update;
    agent.braking = 0;
    if (agent.state == kCrowdAgentIdle || agent.state == kCrowdAgentOffMesh)
    {
        agent.desiredSpeed = 0.0f;
        agent.dvel[0] = agent.dvel[1] = agent.dvel[2] = 0.0f;
        return;
    }
    const PathCorridor& corridor = agent.corridor;
    float direction[3] = {0, 0, 0};
    if (agent.state == kCrowdAgentWalking)
    {
        // Without corners the agent heads for the corridor's target, and without a path nowhere.
        // Only x and z count, so a corner straight above or below gives no direction.
        const float* toward = agent.cornerCount > 0 ? &agent.cornerVerts[0]
                                                    : (corridor.GetPathCount() > 0 ? corridor.GetTarget() : nullptr);
        if (toward)
        {
            direction[0] = toward[0] - agent.npos[0];
            direction[2] = toward[2] - agent.npos[2];
            const float length = Length2D(direction);
            if (length > 0.0f)
            {
                direction[0] /= length;
                direction[2] /= length;
            }
            else
                direction[0] = direction[2] = 0.0f;
        }
    }
    agent.desiredSpeed = agent.stopped || agent.state == kCrowdAgentWaitingOffMesh ? 0.0f : agent.params.maxSpeed;

    if (agent.params.updateFlags & kCrowdAutoBraking)
    {
        const float r2 = 2.0f * agent.params.radius;
        // Stays null while the end of the path isn't among the corners found. The distance is then
        // FLT_MAX, and neither the arrival nor the braking case below can apply.
        const float* goal = nullptr;
        if (agent.cornerCount == 0)
            goal = corridor.GetTarget();
        else if (agent.cornerFlags[agent.cornerCount - 1] & kStraightPathEnd)
            goal = &agent.cornerVerts[(agent.cornerCount - 1) * 3];
        const float toGoal = goal ? std::sqrt(VecDist2DSqr(agent.npos, goal)) : FLT_MAX;
        const float d = MinFloat(r2, toGoal);
        const float speed = std::sqrt(LengthSqr(agent.vel));
        const float step = dt * speed;
        // Arrived means that this step would reach the goal. With radius 0.5, r2 is 1: a step of
        // 0.08 with the goal 0.05 away meets the first half. The second half catches agents so
        // fast that they jump over the zone: a step of 1.5 with the goal 1.2 away.
        if ((step + 0.0001f > d && d < r2) || (step > r2 && step > MinFloat(step, toGoal)))
        {
            agent.desiredSpeed = 0.0f;
            // Only the agent's own corridor moves to the goal here. Position and velocity follow
            // in Update, once all steering jobs are done.
            agent.corridor.MoveToTargetEnd();
            agent.boundary.Reset();
            agent.braking = kBrakingArrived;
        }
        else if (d < r2 && d * agent.params.maxSpeed < r2 * speed)
        {
            // Slowing at speed * speed / (2 * d) brings the agent to rest after the distance d. At
            // speed 3 with 0.5 to go that is 9, so a step of 0.02 s lowers the speed to 2.82. d
            // can't be zero here, since the arrival test has taken that case.
            agent.desiredSpeed = speed - dt * speed * speed / (2.0f * d);
            agent.boundary.Reset();
            agent.braking = 1;
        }
    }
    agent.dvel[0] = direction[0] * agent.desiredSpeed;
    agent.dvel[1] = 0.0f;
    agent.dvel[2] = direction[2] * agent.desiredSpeed;

    // Separation from the agents close by, by how much each gives way.
    const float separation = 2.5f * agent.params.radius;
    const float priority = float(agent.params.avoidancePriority);
    agent.disp[0] = agent.disp[1] = agent.disp[2] = 0.0f;
    float count = 0.0f;
    for (int n = 0; n < agent.neighbourCount; ++n)
    {
        const int id = agent.neighbours[n].id;
        if (id >= u.gridAgentCount)
            continue;
        const CrowdAgent& other = u.agents[u.activeAgents[id]];
        const float distSqr = VecDist2DSqr(agent.npos, other.npos);
        // Agents practically on the same spot give no direction to part in and are left to
        // ResolveCollisions.
        if (distSqr < 0.00001f || distSqr > separation * separation)
            continue;
        const float dist = std::sqrt(distSqr);
        const float falloff = dist / separation;
        // The push fades with the square of the distance. With radius 0.5 the reach is 1.25; an
        // agent of equal priority at 0.625 gives 0.75 * 0.7 * 2 * 0.5 = 0.525.
        const float w = (1.0f - falloff * falloff) * 0.7f * 2.0f *
                        PriorityFactor(priority, float(other.params.avoidancePriority));
        float diff[3];
        VecSub(diff, agent.npos, other.npos);
        VecMad(agent.disp, agent.disp, diff, w / dist);
        count += 1.0f;
    }
    if (count > 0.0001f)
    {
        VecMad(agent.dvel, agent.dvel, agent.disp, 1.0f / count);
        const float speedSqr = LengthSqr(agent.dvel);
        const float desiredSqr = agent.desiredSpeed * agent.desiredSpeed;
        if (speedSqr > desiredSqr)
        {
            // Separation may turn the desired velocity but not make it faster than the desired
            // speed. The factor is a ratio of squares: a length of 4 against a desired 2 is scaled
            // by 0.25 to 1. With a desired speed of 0 the result is zero, so separation alone
            // doesn't set a stopped agent moving.
            const float scale = desiredSqr / speedSqr;
            agent.dvel[0] *= scale;
            agent.dvel[1] *= scale;
            agent.dvel[2] *= scale;
        }
    }
}

std::uint32_t RunSteering(void* data)
{
    const CrowdSlice& slice = *static_cast<const CrowdSlice*>(data);
    const CrowdUpdateContext& u = s_Update;
    for (int i = slice.first; i < slice.first + slice.count; ++i)
        Steer(u.agents[u.activeAgents[i]], u.dt);
    return 0;
}

// Picks nvel, the velocity Integrate steers toward. It reads the dvel of other agents, so all
// steering must be finished first, and it writes nothing but the agent's own nvel.
void Avoid(CrowdAgent& agent, ObstacleAvoidanceQuery& avoidance)
{
    const CrowdUpdateContext& u = s_Update;
    if (agent.state == kCrowdAgentOffMesh)
        return;
    if (!(agent.params.updateFlags & kCrowdObstacleAvoidance))
    {
        VecCopy(agent.nvel, agent.dvel);
        return;
    }
    avoidance.Reset();
    const float priority = float(agent.params.avoidancePriority);
    for (int n = 0; n < agent.neighbourCount; ++n)
    {
        const int id = agent.neighbours[n].id;
        if (id < u.gridAgentCount)
        {
            const CrowdAgent& other = u.agents[u.activeAgents[id]];
            avoidance.AddCircle(other.npos, other.params.radius,
                                PriorityFactor(priority, float(other.params.avoidancePriority)), other.vel,
                                other.dvel);
        }
        else
        {
            const CrowdObstacle& obstacle = u.obstacles[u.activeObstacles[id - u.gridAgentCount]];
            // An obstacle doesn't give way, so the agent takes the full share, and the obstacle's
            // velocity also serves as its desired one.
            avoidance.AddCircle(obstacle.pos, obstacle.radius, 1.0f, obstacle.vel, obstacle.vel);
        }
    }
    for (int s = 0; s < agent.boundary.GetSegmentCount(); ++s)
    {
        const float* segment = agent.boundary.GetSegment(s);
        // Keeps only walls whose inner side faces the agent, or that it stands exactly in line
        // with.
        if (TriArea2D(agent.npos, segment, segment + 3) >= 0.0f)
            avoidance.AddSegment(segment, segment + 3);
    }
    // A type outside the five sets falls back to set 0 and so can't index past the array.
    const int set = agent.params.avoidanceType < CrowdManager::kAvoidanceParamSets ? agent.params.avoidanceType : 0;
    avoidance.SampleVelocityAdaptive(agent.npos, agent.params.radius, agent.desiredSpeed, agent.vel, agent.dvel,
                                     agent.nvel, u.avoidanceParams[set]);
}

std::uint32_t RunAvoidance(void* data)
{
    const CrowdSlice& slice = *static_cast<const CrowdSlice*>(data);
    const CrowdUpdateContext& u = s_Update;
    // One query per job, reused for its agents; Avoid resets it each time, so nothing is carried
    // from one agent to the next.
    ObstacleAvoidanceQuery avoidance;
    for (int i = slice.first; i < slice.first + slice.count; ++i)
        Avoid(u.agents[u.activeAgents[i]], avoidance);
    return 0;
}

void Integrate(CrowdAgent& agent, float dt)
{
    // For the moment actualVelocity holds the starting position; RunPhase5 turns it into a
    // velocity. It is stored before the off-mesh return because agents on links need it too. A
    // snap onto the goal has already happened by now and so doesn't count as speed.
    VecCopy(agent.actualVelocity, agent.npos);
    if (agent.state == kCrowdAgentOffMesh)
        return;
    // The position advances with the velocity from before this step; the change made below shows
    // in the next update's movement.
    VecMad(agent.npos, agent.npos, agent.vel, dt);
    const float maxDelta = agent.params.maxAcceleration * dt;
    // A braking agent ignores avoidance. Slowing down takes effect at once, whatever
    // maxAcceleration says, while speeding up stays limited: 8 per second squared over 0.02 s
    // allows a change of 0.16. nvel is set to match, so avoidance's choice doesn't linger.
    if (agent.braking)
    {
        if (LengthSqr(agent.vel) >= LengthSqr(agent.dvel))
        {
            VecCopy(agent.vel, agent.dvel);
            VecCopy(agent.nvel, agent.dvel);
        }
        else
        {
            MoveToward(agent.vel, agent.dvel, maxDelta);
            VecCopy(agent.dvel, agent.vel);
            VecCopy(agent.nvel, agent.vel);
        }
    }
    else
        MoveToward(agent.vel, agent.nvel, maxDelta);
}

std::uint32_t RunIntegration(void* data)
{
    const CrowdSlice& slice = *static_cast<const CrowdSlice*>(data);
    const CrowdUpdateContext& u = s_Update;
    for (int i = slice.first; i < slice.first + slice.count; ++i)
        Integrate(u.agents[u.activeAgents[i]], u.dt);
    return 0;
}

// ---- Phase 5: the moved agents back on their corridors ----

std::uint32_t RunPhase5(void* data)
{
    const CrowdSlice& slice = *static_cast<const CrowdSlice*>(data);
    const CrowdUpdateContext& u = s_Update;
    // The reason dt must be above zero.
    const float invDt = 1.0f / u.dt;
    for (int i = slice.first; i < slice.first + slice.count; ++i)
    {
        const int index = u.activeAgents[i];
        CrowdAgent& agent = u.agents[index];
        float moved[3];
        // Covers integration, collision pushes and link animation, but not the correction onto the
        // mesh that follows. Moving 0.06 in 0.02 s gives a speed of 3.
        VecSub(moved, agent.npos, agent.actualVelocity);
        agent.actualVelocity[0] = moved[0] * invDt;
        agent.actualVelocity[1] = moved[1] * invDt;
        agent.actualVelocity[2] = moved[2] * invDt;
        if (agent.state == kCrowdAgentOffMesh)
        {
            agent.remainingDistance = std::numeric_limits<float>::infinity();
            continue;
        }
        // Collisions may have pushed the agent off its corridor or the mesh, so the corridor has
        // the last word on the position. The corners are found from there, and the remaining
        // distance is computed from those corners; the three steps can't be swapped.
        agent.corridor.MovePosition(agent.npos, slice.query, u.filters[index]);
        VecCopy(agent.npos, agent.corridor.GetPos());
        agent.corridor.FindCorners(agent.cornerVerts, agent.cornerFlags, agent.cornerPolys, &agent.cornerCount,
                                   CrowdAgent::kMaxCorners, slice.query);
        agent.remainingDistance = CrowdManager::ComputeRemainingDistance(agent);
    }
    return 0;
}

// One job per slice in a new group, waited for; one slice runs here.
void RunSlices(JobFunction phase, CrowdSlice* slices, int count)
{
    JobScheduler* jobs = count > 1 ? GetJobScheduler() : nullptr;
    const JobGroupID group = jobs ? jobs->BeginGroup(count) : kInvalidJobGroupID;
    // A single slice, no scheduler or no group all end here, with the phase run on the calling
    // thread and the same result.
    if (group == kInvalidJobGroupID)
    {
        for (int k = 0; k < count; ++k)
            phase(&slices[k]);
        return;
    }
    for (int k = 0; k < count; ++k)
        jobs->SubmitJob(group, phase, &slices[k], nullptr);
    // The next phase reads what this one wrote, and the slices live on the caller's stack, so
    // returning earlier would break both.
    jobs->WaitForGroup(group);
}
} // namespace

int CrowdManager::ComputeSliceCount(int activeAgents, int workers)
{
    // Up to four slices per worker plus four, at most 16, and at least 50 agents to a slice. With
    // 3 workers, 1000 agents give 16 slices, 200 give 4, and 99 give 1. Without workers there is
    // one slice.
    int slices = 4 * workers + 4;
    slices = slices < kMaxSlices ? slices : kMaxSlices;
    const int per = workers > 0 ? activeAgents / 50 : 1;
    if (per <= 0)
        return 1;
    return per < slices ? per : slices;
}

int CrowdManager::Update(float dt, CrowdTimingContext* timing)
{
    bool idle = false;
    if (!s_UpdateRunning.compare_exchange_strong(idle, true))
    {
        AssertString("CrowdManager::Update called while another crowd update runs");
        return 0;
    }
    m_LastSliceCount = 0;

    // Built anew in rising handle order. The position in this list becomes the agent's grid id, so
    // the list must stay unchanged until the update ends.
    m_ActiveAgentCount = 0;
    for (int i = 0; i < m_AgentCapacity; ++i)
        if (m_Agents[i].active)
            m_ActiveAgents[m_ActiveAgentCount++] = i;
    // Without a mesh nothing moves, yet the number of active agents is still returned. Waiting
    // move requests stay in their list.
    if (m_ActiveAgentCount == 0 || m_NavQuery == nullptr)
    {
        s_UpdateRunning.store(false);
        return m_ActiveAgentCount;
    }
    m_ActiveObstacleCount = 0;
    for (int i = 0; i < m_ObstacleCapacity; ++i)
        if (m_ObstacleUsed[i])
            m_ActiveObstacles[m_ActiveObstacleCount++] = i;
    // Rebuilt from the animations in every update, so a link whose crossing ended in between is
    // free again.
    m_OccupiedLinkCount = 0;
    for (int i = 0; i < m_ActiveAgentCount; ++i)
        MarkLinkOccupied(m_Animations[m_ActiveAgents[i]].linkRef);

    // Read once, so that every timer started is also stopped even if the context is switched on or
    // off midway.
    const bool timed = timing && timing->enabled;
    if (timed)
        timing->StartTimer(CrowdTimingContext::kTimerRequests);
    UpdateMoveRequests();
    OptimizeTopology(dt);
    if (timed)
    {
        timing->StopTimer(CrowdTimingContext::kTimerRequests);
        timing->StartTimer(CrowdTimingContext::kTimerProximityGrid);
    }
    BuildProximityGrid();
    if (timed)
        timing->StopTimer(CrowdTimingContext::kTimerProximityGrid);

    const JobScheduler* jobs = GetJobScheduler();
    const int sliceCount = ComputeSliceCount(m_ActiveAgentCount, jobs ? jobs->GetWorkerCount() : 0);
    m_LastSliceCount = sliceCount;
    CrowdSlice slices[kMaxSlices];
    int remaining = m_ActiveAgentCount, first = 0;
    for (int k = 0; k < sliceCount; ++k)
    {
        // Dividing what remains by the slices left spreads the remainder: 170 agents in 3 slices
        // become 56, 57 and 57.
        const int count = remaining / (sliceCount - k);
        slices[k] = {first, count, m_SliceQueries[k]};
        first += count;
        remaining -= count;
    }

    s_Update.dt = dt;
    s_Update.avoidanceParams = m_AvoidanceParams;
    s_Update.filters = m_Filters;
    s_Update.obstacles = m_Obstacles;
    s_Update.agents = m_Agents;
    s_Update.animations = m_Animations;
    s_Update.activeAgents = m_ActiveAgents;
    s_Update.activeAgentCount = m_ActiveAgentCount;
    s_Update.activeObstacles = m_ActiveObstacles;
    s_Update.nav = GetNavMesh();

    RunSlices(RunPhase1, slices, sliceCount);
    // Needs the corners phase 1 has just found, and has to come before steering, which stands an
    // agent still once it waits at a link or crosses it.
    TriggerOffMeshLinks();
    RunSlices(RunSteering, slices, sliceCount);
    for (int i = 0; i < m_ActiveAgentCount; ++i)
    {
        CrowdAgent& agent = m_Agents[m_ActiveAgents[i]];
        if (agent.braking != kBrakingArrived)
            continue;
        // Steer moved the corridor to its end and asked for speed 0. Taking that position while no
        // job runs keeps other agents' steering from seeing it early. With braking 1 and no
        // velocity, Integrate then leaves the agent where it is.
        VecCopy(agent.npos, agent.corridor.GetPos());
        agent.vel[0] = agent.vel[1] = agent.vel[2] = 0.0f;
        agent.braking = 1;
    }
    RunSlices(RunAvoidance, slices, sliceCount);
    RunSlices(RunIntegration, slices, sliceCount);
    // Collisions come after integration so that they part the agents where they really ended up.
    // Link animation then places the agents on links, and phase 5 measures the whole movement.
    ResolveCollisions();
    AnimateOffMeshLinks(dt);
    RunSlices(RunPhase5, slices, sliceCount);

    std::memset(&s_Update, 0, sizeof(s_Update));
    // The gate opens last, after the context is cleared; otherwise another crowd's update could
    // have its context wiped.
    s_UpdateRunning.store(false);
    return m_ActiveAgentCount;
}

// Carries requests through three steps: prepare and queue them, let the queue search, then collect
// results and drop finished requests. As the search sits in between, a short one can be queued and
// answered in the same update.
void CrowdManager::UpdateMoveRequests()
{
    for (int r = 0; r < m_MoveRequestCount; ++r)
    {
        MoveRequest& request = m_MoveRequests[r];
        CrowdAgent& agent = m_Agents[request.agentIndex];
        const QueryFilter& filter = m_Filters[request.agentIndex];
        // The agent was removed or its request withdrawn. The entry is only marked here and leaves
        // the list in the last loop.
        if (!agent.active || !agent.pending)
        {
            request.state = kMoveRequestDrop;
            continue;
        }
        if (request.adjustRef != 0)
        {
            // No search is under way, so the corridor's target is moved directly and the request
            // is finished.
            if (request.state == kMoveRequestAdjustOnly)
            {
                agent.corridor.MoveTargetPosition(request.adjustPos, m_NavQuery, filter);
                request.state = kMoveRequestDone;
                continue;
            }
            // The target of a path still to come moves; the search's result is joined to it later.
            float result[3];
            PolyRef visited[kMaxMoveVisited];
            int nvisited = 0;
            // Walks from the last polygon of the request's own path toward the new target and
            // records the polygons crossed. If that fails, target and path stay as they were. The
            // adjustment is used up either way.
            if (request.npath > 0 &&
                NavStatusSucceeded(m_NavQuery->MoveAlongSurface(request.path[request.npath - 1], request.targetPos,
                                                                request.adjustPos, filter, result, visited,
                                                                &nvisited, kMaxMoveVisited)))
            {
                request.npath = MergeCorridorEndMoved(request.path, request.npath, MoveRequest::kMaxPath, visited,
                                                      nvisited);
                VecCopy(request.targetPos, result);
            }
            request.adjustRef = 0;
            request.adjustPos[0] = request.adjustPos[1] = request.adjustPos[2] = 0.0f;
        }
        if (request.state == kMoveRequestRequesting)
        {
            const PolyRef start = agent.corridor.GetFirstPoly();
            request.queueHandle = m_PathQueue.Request(start, request.targetRef, agent.npos, request.targetPos,
                                                      filter, m_SnapshotsEnabled != 0);
            // Handle 0 means the queue didn't take the request. Its state stays Requesting, and
            // the next update tries again.
            if (request.queueHandle != 0)
            {
                // While the search runs, the corridor is just the start polygon with the agent's
                // own position as target, so it no longer follows the old path.
                agent.corridor.SetCorridor(agent.npos, m_NavQuery, &start, 1, false);
                request.state = kMoveRequestWaitingForQueue;
            }
        }
    }

    // The iteration limit covers the whole queue, not each request, so long searches stretch over
    // several updates.
    m_PathQueue.Update(m_MaxPathIterations);

    for (int r = 0; r < m_MoveRequestCount; ++r)
    {
        MoveRequest& request = m_MoveRequests[r];
        CrowdAgent& agent = m_Agents[request.agentIndex];
        if (request.state == kMoveRequestWaitingForQueue)
        {
            const NavStatus status = m_PathQueue.GetRequestStatus(request.queueHandle);
            if (NavStatusFailed(status))
            {
                request.queueHandle = 0;
                request.state = kMoveRequestDrop;
                agent.corridor.SetValid(false);
            }
            else if (NavStatusSucceeded(status))
            {
                PathSearchSnapshotHolder* holder = m_SnapshotsEnabled ? CreateSnapshotHolder() : nullptr;
                int npath = 0;
                std::uint32_t changeCounter = 0;
                m_PathQueue.GetPathResult(request.queueHandle, m_PathResult, &npath, &changeCounter, holder,
                                          kMaxPathResult);
                request.queueHandle = 0;
                if (holder)
                    KeepSnapshot(request.agentIndex, holder);
                PathCorridor& corridor = agent.corridor;
                corridor.SetVersion(changeCounter);
                // Polygons the target crossed while the search ran are joined to the end of the
                // result.
                if (request.npath > 1)
                    npath = MergeCorridorEndMoved(m_PathResult, npath, kMaxPathResult, request.path, request.npath);
                // Assumed useless until a corridor has been set from it. Dropped and done requests
                // both leave the list below; only the second has given the agent a path.
                request.state = kMoveRequestDrop;
                // The search began at the polygon that is still the corridor's last one, unless
                // the corridor was replaced meanwhile. A result that starts elsewhere doesn't fit
                // and is dropped.
                if (npath > 0 && m_PathResult[0] == corridor.GetLastPoly())
                {
                    // Where the agent went while it waited stays in front of the new path.
                    const int prefix = corridor.GetPathCount() - 1;
                    if (prefix > 0)
                    {
                        // With the corridor C, B, A and the result A, D, E, the prefix is 2 and
                        // the path becomes C, B, A, D, E, with A kept once. If both don't fit into
                        // kMaxPathResult, the far end is cut off. The ranges can overlap, hence
                        // memmove.
                        const int kept = npath < kMaxPathResult - prefix ? npath : kMaxPathResult - prefix;
                        std::memmove(m_PathResult + prefix, m_PathResult, sizeof(PolyRef) * std::size_t(kept));
                        std::memcpy(m_PathResult, corridor.GetPath(), sizeof(PolyRef) * std::size_t(prefix));
                        npath = prefix + kept;
                    }
                    float target[3];
                    VecCopy(target, request.targetPos);
                    bool ok = true;
                    // The path ends short of the wanted polygon, so the target becomes the point
                    // on its last polygon closest to the one asked for.
                    if (m_PathResult[npath - 1] != request.targetRef)
                        ok = NavStatusSucceeded(
                            m_NavQuery->ClosestPointOnPoly(m_PathResult[npath - 1], request.targetPos, target));
                    if (ok)
                    {
                        corridor.SetCorridor(target, m_NavQuery, m_PathResult, npath,
                                             NavStatusDetail(status, NavStatusPartialResult));
                        request.state = kMoveRequestDone;
                    }
                }
            }
        }
        if (request.state == kMoveRequestDrop || request.state == kMoveRequestDone)
        {
            agent.pending = 0;
            // The later requests close the gap in their old order, and r steps back so that the
            // one now in this place isn't skipped.
            std::memmove(&m_MoveRequests[r], &m_MoveRequests[r + 1],
                         sizeof(MoveRequest) * std::size_t(m_MoveRequestCount - r - 1));
            --m_MoveRequestCount;
            --r;
        }
    }
}

// Improves the path of at most one agent per update, the one that has waited longest beyond half a
// second. Timers of 0.6 and 0.9 pick the second; the first keeps counting, so its turn comes.
void CrowdManager::OptimizeTopology(float dt)
{
    int best = -1;
    float bestTime = 0.5f;
    for (int i = 0; i < m_ActiveAgentCount; ++i)
    {
        CrowdAgent& agent = m_Agents[m_ActiveAgents[i]];
        if (agent.state != kCrowdAgentWalking || agent.corridor.GetPathCount() <= 2)
            continue;
        agent.topologyTimer += dt;
        if (agent.topologyTimer > bestTime)
        {
            best = m_ActiveAgents[i];
            bestTime = agent.topologyTimer;
        }
    }
    if (best < 0)
        return;
    CrowdAgent& agent = m_Agents[best];
    agent.corridor.OptimizePathTopology(m_NavQuery, m_Filters[best]);
    agent.topologyTimer = 0.0f;
    if (!m_SnapshotsEnabled)
        return;
    // Only an agent that already has a snapshot gets a fresh one, showing the path after the
    // change.
    for (int i = 0; i < m_SnapshotCount; ++i)
        if (m_Snapshots[i]->snapshot && m_Snapshots[i]->snapshot->agentIndex == best)
        {
            const PathCorridor& corridor = agent.corridor;
            CaptureSnapshot(m_Snapshots[i], corridor.GetFirstPoly(), corridor.GetLastPoly(), corridor.GetPos(),
                            corridor.GetTarget(), m_NavQuery);
            break;
        }
}

void CrowdManager::BuildProximityGrid()
{
    // Agents get ids first and obstacles share what is left of the 65535. Agents beyond that can't
    // be found as neighbours but still look for their own.
    const int agentCount = m_ActiveAgentCount < kMaxGridIds ? m_ActiveAgentCount : kMaxGridIds;
    const int obstacleRoom = kMaxGridIds - agentCount;
    const int obstacleCount = m_ActiveObstacleCount < obstacleRoom ? m_ActiveObstacleCount : obstacleRoom;
    // Set even without a grid, because Steer, Avoid and ResolveCollisions compare ids with these
    // counts.
    s_Update.grid = m_Grid;
    s_Update.gridAgentCount = agentCount;
    s_Update.gridObstacleCount = obstacleCount;
    if (m_Grid == nullptr)
        return;
    float cellX = 0.0f, cellZ = 0.0f;
    // A cell is as wide as the largest box AgentBox makes, so no item's box is wider than a cell.
    // Radius 0.5 with velocity 3 along x needs 7.
    auto widen = [&](float radius, const float* vel) {
        cellX = MaxFloat(cellX, 2.0f * radius + 2.0f * std::fabs(vel[0]));
        cellZ = MaxFloat(cellZ, 2.0f * radius + 2.0f * std::fabs(vel[2]));
    };
    for (int i = 0; i < agentCount; ++i)
    {
        const CrowdAgent& agent = m_Agents[m_ActiveAgents[i]];
        widen(agent.params.radius, agent.vel);
    }
    for (int j = 0; j < obstacleCount; ++j)
    {
        const CrowdObstacle& obstacle = m_Obstacles[m_ActiveObstacles[j]];
        widen(obstacle.radius, obstacle.vel);
    }
    // Points only (no radius, no speed), or values that are not numbers: any cell size does.
    m_Grid->Clear(cellX > 0.0f && cellX < FLT_MAX ? cellX : 1.0f, cellZ > 0.0f && cellZ < FLT_MAX ? cellZ : 1.0f);
    float minX, minZ, maxX, maxZ;
    for (int i = 0; i < agentCount; ++i)
    {
        const CrowdAgent& agent = m_Agents[m_ActiveAgents[i]];
        AgentBox(agent.npos, agent.vel, agent.params.radius, &minX, &minZ, &maxX, &maxZ);
        // The id must be the position in the active list, with obstacles following the agents;
        // FindNeighbours decodes ids in just this way.
        m_Grid->AddItem(std::uint16_t(i), minX, minZ, maxX, maxZ);
    }
    for (int j = 0; j < obstacleCount; ++j)
    {
        const CrowdObstacle& obstacle = m_Obstacles[m_ActiveObstacles[j]];
        AgentBox(obstacle.pos, obstacle.vel, obstacle.radius, &minX, &minZ, &maxX, &maxZ);
        m_Grid->AddItem(std::uint16_t(agentCount + j), minX, minZ, maxX, maxZ);
    }
}

// Moves agents between walking, waiting and crossing. It runs in list order on the main thread, so
// when two agents reach a free link in the same update, the earlier one takes it.
void CrowdManager::TriggerOffMeshLinks()
{
    for (int i = 0; i < m_ActiveAgentCount; ++i)
    {
        const int index = m_ActiveAgents[i];
        CrowdAgent& agent = m_Agents[index];
        if (agent.state == kCrowdAgentOffMesh)
            continue;
        const int last = agent.cornerCount - 1;
        // With radius 0.5 an agent waits once it is less than 1.125 from the link. If it gets
        // pushed out of reach, it goes back to walking.
        const float reach = 2.25f * agent.params.radius;
        if (last >= 0 && (agent.cornerFlags[last] & kStraightPathOffMeshConnection) &&
            VecDist2DSqr(&agent.cornerVerts[last * 3], agent.npos) < reach * reach)
            agent.state = kCrowdAgentWaitingOffMesh;
        else if (agent.state == kCrowdAgentWaitingOffMesh)
            agent.state = kCrowdAgentWalking;
        if (agent.state != kCrowdAgentWaitingOffMesh)
            continue;
        // last can't be -1 here: any agent still waiting at this point passed the corner test
        // above in this very update.
        const PolyRef link = agent.cornerPolys[last];
        if (IsLinkOccupied(link))
            continue;
        OffMeshAnimation& animation = m_Animations[index];
        float start[3], end[3];
        // If the corridor can't be moved over the link, the path is invalid and the link stays
        // free for others.
        if (!agent.corridor.MoveOverOffMeshConnection(link, start, end, m_NavQuery))
        {
            agent.corridor.SetValid(false);
            continue;
        }
        MarkLinkOccupied(link);
        VecCopy(animation.initPos, agent.npos);
        VecCopy(animation.startPos, start);
        VecCopy(animation.endPos, end);
        animation.linkRef = link;
        animation.t = 0.0f;
        // The crossing is measured in x/z distance, not in seconds; AnimateOffMeshLinks advances t
        // in the same unit.
        animation.tmax = std::sqrt(VecDist2DSqr(start, end));
        agent.state = kCrowdAgentOffMesh;
        // Keeps the rest of this update from steering, separating or colliding by corners and
        // neighbours from before the link.
        agent.cornerCount = 0;
        agent.neighbourCount = 0;
    }
}

void CrowdManager::ResolveCollisions()
{
    const int gridAgents = s_Update.gridAgentCount;
    // Reuses the neighbours of phase 1 and does not search again, so agents that weren't listed
    // there pass without a push. Several rounds are needed because each removes only part of an
    // overlap and may cause another.
    for (int iteration = 0; iteration < kCollisionIterations; ++iteration)
    {
        // All pushes are worked out from the same positions before any is applied, so the order of
        // the agents doesn't affect the result.
        for (int i = 0; i < m_ActiveAgentCount; ++i)
        {
            CrowdAgent& agent = m_Agents[m_ActiveAgents[i]];
            agent.disp[0] = agent.disp[1] = agent.disp[2] = 0.0f;
            if (agent.state == kCrowdAgentOffMesh)
                continue;
            const float priority = float(agent.params.avoidancePriority);
            float count = 0.0f;
            for (int n = 0; n < agent.neighbourCount; ++n)
            {
                const int id = agent.neighbours[n].id;
                const float* pos;
                float radius, otherPriority;
                int otherIndex;
                if (id < gridAgents)
                {
                    const CrowdAgent& other = m_Agents[m_ActiveAgents[id]];
                    pos = other.npos;
                    radius = other.params.radius;
                    otherPriority = float(other.params.avoidancePriority);
                    otherIndex = id;
                }
                else
                {
                    const CrowdObstacle& obstacle = m_Obstacles[m_ActiveObstacles[id - gridAgents]];
                    pos = obstacle.pos;
                    radius = obstacle.radius;
                    otherPriority = kObstaclePriority;
                    otherIndex = gridAgents;
                }
                const float radii = agent.params.radius + radius;
                const float distSqr = VecDist2DSqr(agent.npos, pos);
                if (distSqr > radii * radii)
                    continue;
                const float dist = std::sqrt(distSqr);
                if (dist < 0.0001f)
                {
                    // On top of each other: step aside across the desired velocity, each to its own side.
                    const float side = otherIndex < i ? 0.01f : -0.01f;
                    // With both wanting to move along x at speed 1, the agent earlier in the list
                    // goes to z = -0.01 and the later one to z = 0.01.
                    agent.disp[0] += -agent.dvel[2] * side;
                    agent.disp[2] += agent.dvel[0] * side;
                }
                else
                {
                    float diff[3];
                    VecSub(diff, agent.npos, pos);
                    // Radii of 1 in all at a distance of 0.8 overlap by 0.2. With equal priorities
                    // each agent moves 0.5 * 0.2 * 0.7 = 0.07, so 0.06 is left for the next round.
                    VecMad(agent.disp, agent.disp, diff,
                           PriorityFactor(priority, otherPriority) * (radii - dist) * 0.7f / dist);
                }
                count += 1.0f;
            }
            // The average and not the sum, so an agent in a dense group isn't thrown far by many
            // small pushes.
            if (count > 0.0001f)
            {
                agent.disp[0] /= count;
                agent.disp[1] /= count;
                agent.disp[2] /= count;
            }
        }
        for (int i = 0; i < m_ActiveAgentCount; ++i)
        {
            CrowdAgent& agent = m_Agents[m_ActiveAgents[i]];
            if (agent.state != kCrowdAgentOffMesh)
                VecAdd(agent.npos, agent.npos, agent.disp);
        }
    }
}

void CrowdManager::AnimateOffMeshLinks(float dt)
{
    for (int i = 0; i < m_ActiveAgentCount; ++i)
    {
        const int index = m_ActiveAgents[i];
        CrowdAgent& agent = m_Agents[index];
        OffMeshAnimation& animation = m_Animations[index];
        // A stopped agent pauses on the link with t unchanged. Without the automatic flag the
        // crossing isn't moved here at all and ends through FinishOffMeshTraversal.
        if (agent.stopped || animation.linkRef == 0 || !(agent.params.updateFlags & kCrowdAutoTraverseOffMesh))
            continue;
        // Twice the top speed: a link 6 long is crossed in one second at maxSpeed 3.
        animation.t += dt * 2.0f * agent.params.maxSpeed;
        if (animation.t > animation.tmax)
        {
            FinishOffMeshTraversal(index);
            continue;
        }
        // The first leg leads from where the agent stood to the link's start, the second across.
        // With tmax 6 and radius 0.5 the first lasts until 0.9. As ta is at most 15 % of tmax, the
        // division for the second leg is by more than zero on any link with length.
        const float ta = MinFloat(0.15f * animation.tmax, 2.25f * agent.params.radius);
        float leg[3];
        if (animation.t < ta)
        {
            VecLerp(agent.npos, animation.initPos, animation.startPos, animation.t / ta);
            VecSub(leg, animation.startPos, animation.initPos);
        }
        else
        {
            VecLerp(agent.npos, animation.startPos, animation.endPos, (animation.t - ta) / (animation.tmax - ta));
            VecSub(leg, animation.endPos, animation.startPos);
        }
        // The position is set directly; the velocity only tells others, and the next update, which
        // way the agent is heading. A leg without x/z length gives zero.
        const float length = Length2D(leg);
        const float scale = length > 0.0f ? agent.params.maxSpeed / length : 0.0f;
        agent.vel[0] = leg[0] * scale;
        agent.vel[1] = 0.0f;
        agent.vel[2] = leg[2] * scale;
    }
}
