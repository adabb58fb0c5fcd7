/*
 * Chooses a velocity in the x/z plane by scoring candidates against nearby circles and wall
 * segments. Obstacles are added after Reset; Prepare then works out what is the same for all
 * candidates, and ProcessSample turns one candidate into a penalty, where lower is better.
 * SampleVelocityAdaptive repeats this over a pattern of points that shrinks around the best one
 * found, and ScoreCandidate does it for a single velocity. Prepared values belong to one agent
 * position and velocity, so both entry points prepare again on each call.
 */
#include "Runtime/Navigation/Core/ObstacleAvoidance.h"

#include "Runtime/Navigation/Core/NavMeshGeometry.h"

#include <cfloat>
#include <cmath>

ObstacleAvoidanceParams ObstacleAvoidanceParams::Defaults()
{
    ObstacleAvoidanceParams params;
    params.velocityBias = 0.7f;
    params.desiredVelocityWeight = 0.2f;
    params.currentVelocityWeight = 0.1f;
    params.sideWeight = 0.8f;
    params.impactTimeWeight = 1.0f;
    params.unusedWeight = 0.0f;
    params.horizonTime = 2.0f;
    params.unusedGrid = 0;
    params.divisions = 7;
    params.rings = 3;
    params.depth = 3;
    return params;
}

namespace
{
// The sweep with what does not depend on v found beforehand: s from c0 to c1
// and c = |s|² - (r0 + r1)² in x/z.
bool SweepPrepared(const float* s, float c, const float* v, float* tmin, float* tmax)
{
    // Solves |s - v·t| = r0 + r1 for t. With s = (4, 0, 0), radii summing to 1 and v = (2, 0, 0):
    // c = 15, a = 4, b = 8, disc = 4, so contact lasts from t = 1.5 to 2.5. Almost no relative
    // motion counts as no hit, which also avoids dividing by zero.
    const float a = VecDot2D(v, v);
    if (a < 0.0001f)
        return false;
    const float b = VecDot2D(v, s);
    const float disc = b * b - a * c;
    if (disc < 0.0f)
        return false;
    const float rd = std::sqrt(disc);
    *tmin = (b - rd) / a;
    *tmax = (b + rd) / a;
    return true;
}
} // namespace

bool SweepCircleCircle(const float* c0, float r0, const float* v, const float* c1, float r1, float* tmin,
                       float* tmax)
{
    float s[3];
    VecSub(s, c1, c0);
    const float r = r0 + r1;
    return SweepPrepared(s, VecDot2D(s, s) - r * r, v, tmin, tmax);
}

// Time at which a point leaving ap with velocity u crosses the segment, or FLT_MAX when it does
// not. It has no upper limit: from (0, 0) at (2, 0) towards a wall from (4, -1) to (4, 1) in x/z,
// t is 2 and s, the place along the wall, is 0.5.
float IsectRaySeg(const float* ap, const float* u, const float* bp, const float* bq)
{
    float v[3], w[3];
    VecSub(v, bq, bp);
    VecSub(w, ap, bp);
    const float d = VecPerp2D(u, v);
    if (std::fabs(d) < 1e-6f)
        return FLT_MAX;
    const float t = VecPerp2D(v, w) / d;
    if (t < 0.0f)
        return FLT_MAX;
    const float s = VecPerp2D(u, w) / d;
    if (s < 0.0f || s > 1.0f)
        return FLT_MAX;
    return t;
}

// Forgets the obstacles by zeroing the counts; the two inverses stay 0 until Prepare sets them.
void ObstacleAvoidanceQuery::Reset()
{
    m_Params = ObstacleAvoidanceParams::Defaults();
    m_InvHorizonTime = 0.0f;
    m_InvVmax = 0.0f;
    m_CircleCount = 0;
    m_SegmentCount = 0;
}

void ObstacleAvoidanceQuery::AddCircle(const float* pos, float rad, float weight, const float* vel, const float* dvel)
{
    // Once the array is full, further circles are dropped silently, so the order of adding decides
    // which ones count.
    if (m_CircleCount >= kMaxCircles)
        return;
    Circle& circle = m_Circles[m_CircleCount++];
    VecCopy(circle.p, pos);
    circle.rad = rad;
    circle.weight = weight;
    VecCopy(circle.vel, vel);
    VecCopy(circle.dvel, dvel);
    // Prepare fills in the directions later, but it writes only x and z of np, so its y stays at
    // the 0 set here.
    circle.dp[0] = circle.dp[1] = circle.dp[2] = 0.0f;
    circle.np[0] = circle.np[1] = circle.np[2] = 0.0f;
}

void ObstacleAvoidanceQuery::AddSegment(const float* p, const float* q)
{
    if (m_SegmentCount >= kMaxSegments)
        return;
    Segment& segment = m_Segments[m_SegmentCount++];
    VecCopy(segment.p, p);
    VecCopy(segment.q, q);
    segment.touch = 0;
}

void ObstacleAvoidanceQuery::Prepare(const float* pos, float rad, float vmax, const float* vel, const float* dvel,
                                     const ObstacleAvoidanceParams& params)
{
    m_Params = params;
    // Both horizonTime and vmax must be non-zero here. SampleVelocityAdaptive returns early for a
    // tiny vmax; a caller of ScoreCandidate has to see to it.
    m_InvHorizonTime = 1.0f / params.horizonTime;
    m_InvVmax = 1.0f / vmax;
    for (int i = 0; i < m_CircleCount; ++i)
    {
        Circle& circle = m_Circles[i];
        VecSub(circle.dp, circle.p, pos);
        // On top of each other: any direction will do, but not none.
        if (VecDot(circle.dp, circle.dp) < 0.00001f)
            circle.dp[0] = 1.0f;
        VecNormalize(circle.dp);
        float relative[3];
        VecSub(relative, circle.vel, vel);
        // Blends the agent's own velocity with the other's: weight 1 expects the other to keep its
        // velocity, 0.5 takes the mean of the two.
        VecMad(circle.expected, vel, relative, circle.weight);
        VecSub(circle.offset, circle.p, pos);
        const float r = rad + circle.rad;
        circle.sweepC = VecDot2D(circle.offset, circle.offset) - r * r;
        float dv[3];
        VecSub(dv, circle.dvel, dvel);
        // np is dp turned a quarter in x/z, to the side the other wants to move to relative to the
        // agent. With dp = (1, 0, 0) and dv = (0, 0, 1) the test value is -1 and np points along
        // +z, so candidates heading that way cost more. The 0.01 margin sends near ties to the
        // same branch.
        if (circle.dp[2] * dv[0] - circle.dp[0] * dv[2] < 0.01f)
        {
            circle.np[0] = -circle.dp[2];
            circle.np[2] = circle.dp[0];
        }
        else
        {
            circle.np[0] = circle.dp[2];
            circle.np[2] = -circle.dp[0];
        }
    }
    for (int i = 0; i < m_SegmentCount; ++i)
    {
        Segment& segment = m_Segments[i];
        float t;
        segment.touch = DistancePtSegSqr2D(pos, segment.p, segment.q, &t) < 0.0001f ? 1 : 0;
    }
}

float ObstacleAvoidanceQuery::ProcessSample(const float* vcand, const float* pos, const float* vel,
                                            const float* dvel) const
{
    // Starting at the horizon caps the result: later hits cost the same as no hit.
    float tmin = m_Params.horizonTime;
    float side = 0.0f;
    for (int i = 0; i < m_CircleCount; ++i)
    {
        const Circle& circle = m_Circles[i];
        // The candidate relative to how the other is expected to move.
        float vab[3];
        VecSub(vab, vcand, circle.expected);
        // Adds 0 to 1 per circle: the smaller of heading towards it and heading to its np side, so
        // a candidate must do both to score high. The sum is averaged below, so the number of
        // circles does not raise it.
        side += ClampFloat(MinFloat(VecDot2D(circle.dp, vab) * 0.5f + 0.5f, VecDot2D(circle.np, vab) * 2.0f), 0.0f,
                           1.0f);
        float htmin, htmax;
        if (!SweepPrepared(circle.offset, circle.sweepC, vab, &htmin, &htmax))
            continue;
        // Already overlapping: the way out counts, at half its time.
        if (htmin < 0.0f && htmax > 0.0f)
            htmin = -htmin * 0.5f;
        // A contact wholly in the past still has a negative htmin here and is skipped.
        if (htmin >= 0.0f && htmin < tmin)
            tmin = htmin;
    }
    if (m_CircleCount > 0)
        side /= float(m_CircleCount);

    float segMin = m_Params.horizonTime;
    for (int i = 0; i < m_SegmentCount; ++i)
    {
        const Segment& segment = m_Segments[i];
        if (segment.touch)
        {
            // Standing on the wall: moving into it is hitting it now.
            float sdir[3];
            VecSub(sdir, segment.q, segment.p);
            // The sign depends on the order of p and q: for a wall running along +x, velocities
            // with z >= 0 count as into it. Standing still or sliding along it gives 0 and counts
            // as well.
            if (sdir[2] * vcand[0] - vcand[2] * sdir[0] <= 0.0f)
            {
                segMin = 0.0f;
                break;
            }
            // Moving away from a touched wall skips the ray test, which could otherwise report a
            // hit at time near 0.
            continue;
        }
        segMin = MinFloat(segMin, IsectRaySeg(pos, vcand, segment.p, segment.q));
    }
    // Walls are avoided less than bodies: their time counts double.
    tmin = MinFloat(tmin, 2.0f * segMin);

    // The two speed differences are divided by vmax to make the weights independent of the agent's
    // speed. With the default weight the time term runs from 1 / 0.1 = 10 for a hit now to 1 /
    // 1.1, about 0.91, for none within the horizon.
    const float desired = std::sqrt(VecDist2DSqr(vcand, dvel));
    const float current = std::sqrt(VecDist2DSqr(vcand, vel));
    return m_Params.desiredVelocityWeight * desired * m_InvVmax +
           m_Params.currentVelocityWeight * current * m_InvVmax + m_Params.sideWeight * side +
           m_Params.impactTimeWeight / (0.1f + tmin * m_InvHorizonTime);
}

float ObstacleAvoidanceQuery::ScoreCandidate(const float* vcand, const float* pos, float rad, float vmax,
                                             const float* vel, const float* dvel, const ObstacleAvoidanceParams& params)
{
    Prepare(pos, rad, vmax, vel, dvel, params);
    return ProcessSample(vcand, pos, vel, dvel);
}

int ObstacleAvoidanceQuery::SampleVelocityAdaptive(const float* pos, float rad, float vmax, const float* vel,
                                                   const float* dvel, float* nvel,
                                                   const ObstacleAvoidanceParams& params)
{
    // With nothing to avoid, the desired velocity is passed through as it is, without a limit to
    // vmax.
    if (m_CircleCount == 0 && m_SegmentCount == 0)
    {
        VecCopy(nvel, dvel);
        return 0;
    }
    nvel[0] = nvel[1] = nvel[2] = 0.0f;
    if (vmax < 0.00001f)
        return 0;

    Prepare(pos, rad, vmax, vel, dvel, params);

    // The pattern: the centre, then rings from the outside in, every other
    // ring turned by half a division, starting in the desired direction.
    const int ndivs = params.divisions < 1 ? 1 : (params.divisions > 32 ? 32 : params.divisions);
    const int nrings = params.rings < 1 ? 1 : (params.rings > 4 ? 4 : params.rings);
    const float da = 6.2831855f / float(ndivs);
    const float dang = std::atan2(dvel[2], dvel[0]);
    float pattern[kMaxPatternPoints * 2];
    int npat = 0;
    pattern[npat * 2 + 0] = 0.0f;
    pattern[npat * 2 + 1] = 0.0f;
    ++npat;
    for (int j = 0; j < nrings; ++j)
    {
        // Three rings get radii 1, 2/3 and 1/3; with 7 divisions and the centre that makes 22
        // points.
        const float r = float(nrings - j) / float(nrings);
        float a = dang + da * 0.5f * float(j & 1);
        for (int i = 0; i < ndivs; ++i)
        {
            pattern[npat * 2 + 0] = std::cos(a) * r;
            pattern[npat * 2 + 1] = std::sin(a) * r;
            ++npat;
            a += da;
        }
    }

    // The search starts at the biased desired velocity with the rest of vmax as its radius. At
    // bias 0.7 and a desired speed of vmax, the first outer point is 0.7 + 0.3 = 1 times vmax, the
    // desired velocity itself; the 0.001 slack in the limit keeps rounding from rejecting it.
    float res[3] = {dvel[0] * params.velocityBias, 0.0f, dvel[2] * params.velocityBias};
    float cr = vmax * (1.0f - params.velocityBias);
    const float limit = (vmax + 0.001f) * (vmax + 0.001f);
    int samples = 0;
    for (int k = 0; k < params.depth; ++k)
    {
        float minPenalty = FLT_MAX;
        // Stays zero, meaning stop, if no candidate of this pass is within the speed limit.
        float best[3] = {0.0f, 0.0f, 0.0f};
        for (int i = 0; i < npat; ++i)
        {
            const float vcand[3] = {res[0] + pattern[i * 2 + 0] * cr, 0.0f, res[2] + pattern[i * 2 + 1] * cr};
            if (vcand[0] * vcand[0] + vcand[2] * vcand[2] > limit)
                continue;
            const float penalty = ProcessSample(vcand, pos, vel, dvel);
            ++samples;
            // Strictly less, so on equal penalties the earlier point wins, and the centre is tried
            // first.
            if (penalty < minPenalty)
            {
                minPenalty = penalty;
                VecCopy(best, vcand);
            }
        }
        VecCopy(res, best);
        // Halving refines around the best point: with vmax 3.5 and bias 0.7 the radii are 1.05,
        // 0.525 and 0.2625.
        cr *= 0.5f;
    }
    VecCopy(nvel, res);
    return samples;
}
