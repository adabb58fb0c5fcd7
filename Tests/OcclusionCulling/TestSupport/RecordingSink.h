/*
 * Turns each drawing or reporting call into an entry at the end of a public vector, so a test can
 * run a query and then read back what it emitted, in call order within each kind. Coordinates,
 * colours and names are copied, so the entries stay valid after the caller's arrays are gone.
 * Entries pile up over successive queries until Clear is called.
 */
#pragma once
// A diagnostics sink that keeps everything a query draws and reports.

#include "Runtime/OcclusionCulling/Query/DiagnosticsSink.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace occltest
{
class RecordingSink : public DiagnosticsSink
{
public:
    struct Line
    {
        std::array<float, 3> start, end;
        std::array<float, 4> colour;
    };
    struct DrawnBox
    {
        std::array<float, 3> minimum, maximum;
        std::array<float, 4> colour;
    };

    void DrawLine(const float start[3], const float end[3], const float colour[4]) override
    {
        lines.push_back({{start[0], start[1], start[2]}, {end[0], end[1], end[2]}, {colour[0], colour[1], colour[2], colour[3]}});
    }
    void DrawBox(const float minimum[3], const float maximum[3], const float colour[4]) override
    {
        boxes.push_back({{minimum[0], minimum[1], minimum[2]}, {maximum[0], maximum[1], maximum[2]},
                         {colour[0], colour[1], colour[2], colour[3]}});
    }
    void DrawQuadrilateral(const float corners[4][3], const float colour[4]) override
    {
        std::array<std::array<float, 3>, 4> quad;
        for (int i = 0; i < 4; ++i)
            quad[i] = {corners[i][0], corners[i][1], corners[i][2]};
        // Corners and colour go into separate vectors: quads[i] belongs with quadColours[i], so
        // both must grow and be cleared together.
        quads.push_back(quad);
        quadColours.push_back({colour[0], colour[1], colour[2], colour[3]});
    }
    // A name reported twice gives two entries; nothing is summed or replaced.
    void ReportStatistic(const char* name, int value) override { statistics.emplace_back(name, value); }

    void Clear()
    {
        lines.clear();
        boxes.clear();
        quads.clear();
        quadColours.clear();
        statistics.clear();
    }

    std::vector<Line> lines;
    std::vector<DrawnBox> boxes;
    std::vector<std::array<std::array<float, 3>, 4>> quads;
    std::vector<std::array<float, 4>> quadColours;
    std::vector<std::pair<std::string, int>> statistics;
};
} // namespace occltest
