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
    explicit RatioReporter(std::vector<BenchRatio> ratios)
        : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular), m_Ratios(std::move(ratios))
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            // With repetitions a benchmark is compared by its median, which
            // replaces the time of its first repetition.
            if (run.run_type == Run::RT_Aggregate)
            {
                if (run.aggregate_name == "median")
                    SetTime(run.run_name.str(), run.GetAdjustedCPUTime());
            }
            else if (Time(run.benchmark_name()) <= 0.0)
            {
                m_Times.emplace_back(run.benchmark_name(), run.GetAdjustedCPUTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const BenchRatio& ratio : m_Ratios)
        {
            const double peer = Time(ratio.peer);
            if (peer <= 0.0)
                continue;
            for (const auto& [name, time] : m_Times)
                if (ratio.name.empty() ? name != ratio.peer : name == ratio.name)
                    std::printf("%s: %.2fx %s\n", name.c_str(), time / peer, ratio.peerDescription.c_str());
        }
    }

private:
    void SetTime(const std::string& name, double time)
    {
        for (auto& [runName, runTime] : m_Times)
            if (runName == name)
            {
                runTime = time;
                return;
            }
        m_Times.emplace_back(name, time);
    }

    double Time(const std::string& name) const
    {
        for (const auto& [runName, time] : m_Times)
            if (runName == name)
                return time;
        return 0.0;
    }

    std::vector<BenchRatio> m_Ratios;
    std::vector<std::pair<std::string, double>> m_Times;
};

inline int RunBenchmarksWithRatios(int argc, char** argv, std::vector<BenchRatio> ratios)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
