#pragma once
// A benchmark program's main that prints the usual table, then each
// benchmark's time as a multiple of its peer's, so that one run shows both:
//
//   int main(int argc, char** argv)
//   {
//       return RunBenchmarksWithRatios(argc, argv, {{"BM_Ours", "BM_Memcpy", "memcpy"}});
//   }
//
// A ratio without a name compares every benchmark but the peer with it.
// A benchmark marked UseRealTime (or UseManualTime) is compared on the wall
// clock, since its work happens on threads other than the benchmark's: the
// benchmark thread's processor time would leave that work out. realTime
// compares every benchmark on the wall clock.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

struct BenchRatio
{
    std::string name;             // empty: every benchmark but the peer
    std::string peer;
    std::string peerDescription;  // printed after the ratio: "1.20x <description>"
};

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    explicit RatioReporter(std::vector<BenchRatio> ratios, bool realTime = false)
        : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular), m_Ratios(std::move(ratios)),
          m_RealTime(realTime)
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            m_Times.push_back({run.benchmark_name(), run.run_name.str(), run.run_name.function_name, run.aggregate_name,
                               m_RealTime || !run.run_name.time_type.empty() ? run.GetAdjustedRealTime()
                                                                              : run.GetAdjustedCPUTime()});
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const BenchRatio& ratio : m_Ratios)
        {
            for (const Timed& timed : m_Times)
            {
                if (ratio.name.empty() ? timed.Is(ratio.peer) : !timed.Is(ratio.name))
                    continue;
                if (timed.aggregate == "stddev" || timed.aggregate == "cv")
                    continue;
                // Repeated runs compare statistic with statistic (median with the peer's median).
                const double peer = Time(ratio.peer, timed.aggregate);
                if (peer > 0.0)
                    std::printf("%s: %.2fx %s\n", timed.name.c_str(), timed.time / peer, ratio.peerDescription.c_str());
            }
        }
    }

private:
    struct Timed
    {
        std::string name;
        std::string run;        // the name without the statistic ("BM_X/8" of "BM_X/8_median")
        std::string function;   // the name without arguments and options ("BM_X" of "BM_X/8/real_time")
        std::string aggregate;  // "median", "mean" ... of repeated runs; empty for a run
        double time;

        bool Is(const std::string& benchmark) const
        {
            return name == benchmark || run == benchmark || function == benchmark;
        }
    };

    double Time(const std::string& name, const std::string& aggregate) const
    {
        for (const Timed& timed : m_Times)
            if (timed.Is(name) && timed.aggregate == aggregate)
                return timed.time;
        return 0.0;
    }

    std::vector<BenchRatio> m_Ratios;
    std::vector<Timed> m_Times;
    bool m_RealTime;
};

inline int RunBenchmarksWithRatios(int argc, char** argv, std::vector<BenchRatio> ratios, bool realTime = false)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter(std::move(ratios), realTime);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
