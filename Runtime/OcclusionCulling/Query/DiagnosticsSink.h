#pragma once
// What a query draws and reports for inspection, through an object its caller
// attaches to the query (SetQueryDiagnosticsSink). Without one nothing is
// drawn and no statistic reported. Points are x, y, z; colours red, green,
// blue, alpha.

class DiagnosticsSink
{
public:
    // Not called by the runtime: the caller owns the sink.
    virtual ~DiagnosticsSink() = default;
    virtual void DrawLine(const float start[3], const float end[3], const float colour[4]) = 0;
    // A slot the runtime never calls.
    virtual void Reserved() {}
    virtual void DrawBox(const float minimum[3], const float maximum[3], const float colour[4]) = 0;
    virtual void DrawQuadrilateral(const float corners[4][3], const float colour[4]) = 0;
    virtual void ReportStatistic(const char* name, int value) = 0;
};
