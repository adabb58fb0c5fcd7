#pragma once
// Steering around other moving bodies and walls: candidate velocities are
// sampled in rings around a biased desired velocity, each scored against the
// nearby circles (agents, obstacles) and wall segments, and the rings are
// refined around the best one. The weights and the sampling pattern come
// from one of the crowd's parameter sets.
//
//   ObstacleAvoidanceQuery avoidance;
//   avoidance.Reset();
//   avoidance.AddCircle(otherPos, otherRadius, 0.5f, otherVel, otherDesiredVel);
//   avoidance.AddSegment(wallP, wallQ);
//   float nvel[3];
//   avoidance.SampleVelocityAdaptive(pos, radius, maxSpeed, vel, dvel, nvel, params);
//
// A circle's weight says how the other is expected to move: 1 keeps its own
// velocity, 0 moves as this agent does now (the crowd gives 0.5 between equal
// priorities, 1 to the agent whose priority value is lower, 0 to the
// higher, 1 against obstacles). Nothing allocates.

#include <cstdint>

struct ObstacleAvoidanceParams
{
    float velocityBias;
    float desiredVelocityWeight;
    float currentVelocityWeight;
    float sideWeight;
    float impactTimeWeight;
    float unusedWeight;         // kept for the layout; the sampler does not read it
    float horizonTime;
    std::uint8_t unusedGrid;    // likewise
    std::uint8_t divisions;     // per ring, 1..32
    std::uint8_t rings;         // 1..4
    std::uint8_t depth;         // refinement levels

    // Every one of the crowd's sets starts as this.
    static ObstacleAvoidanceParams Defaults();
};

class ObstacleAvoidanceQuery
{
public:
    static constexpr int kMaxCircles = 8;
    static constexpr int kMaxSegments = 8;
    static constexpr int kMaxPatternPoints = 1 + 4 * 32;

    ObstacleAvoidanceQuery() { Reset(); }

    void Reset();
    // Appended while fewer than eight are held, else ignored.
    void AddCircle(const float* pos, float rad, float weight, const float* vel, const float* dvel);
    void AddSegment(const float* p, const float* q);
    // The new velocity in nvel; the number of candidates scored. With nothing
    // to avoid it is dvel itself, unsampled; vmax near 0 gives 0.
    int SampleVelocityAdaptive(const float* pos, float rad, float vmax, const float* vel, const float* dvel,
                               float* nvel, const ObstacleAvoidanceParams& params);

    // The penalty the sampler gives one candidate (smaller is better): how far
    // it strays from the desired and current velocities, which side it passes
    // the circles on, and how soon it would hit something.
    float ScoreCandidate(const float* vcand, const float* pos, float rad, float vmax, const float* vel,
                         const float* dvel, const ObstacleAvoidanceParams& params);

    int GetCircleCount() const { return m_CircleCount; }
    int GetSegmentCount() const { return m_SegmentCount; }

private:
    struct Circle
    {
        float p[3];
        float vel[3];
        float rad;
        float weight;
        float dvel[3];
        float dp[3];  // direction to it
        float np[3];  // the side to pass it on
        // What every candidate shares, found once per sampling: the velocity
        // the other is expected to keep, and the sweep's offset and constant.
        float expected[3];
        float offset[3];
        float sweepC;
    };
    struct Segment
    {
        float p[3];
        float q[3];
        std::uint8_t touch;  // the agent stands on it
    };

    void Prepare(const float* pos, float rad, float vmax, const float* vel, const float* dvel,
                 const ObstacleAvoidanceParams& params);
    float ProcessSample(const float* vcand, const float* pos, const float* vel, const float* dvel) const;

    ObstacleAvoidanceParams m_Params;
    float m_InvHorizonTime;
    float m_InvVmax;
    Circle m_Circles[kMaxCircles];
    Segment m_Segments[kMaxSegments];
    int m_CircleCount;
    int m_SegmentCount;
};

// Whether circle c0 (radius r0) moving by v meets circle c1 (radius r1), in
// x/z; tmin and tmax in units of v. False when v is near zero or they never meet.
bool SweepCircleCircle(const float* c0, float r0, const float* v, const float* c1, float r1, float* tmin,
                       float* tmax);
// The parameter along u at which the ray from ap meets segment bp bq (x/z); FLT_MAX when it does not.
float IsectRaySeg(const float* ap, const float* u, const float* bp, const float* bq);
