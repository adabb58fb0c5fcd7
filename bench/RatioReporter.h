#pragma once
// A console reporter that prints the usual table, then each benchmark's time
// as a multiple of its peer's (the library, plain loop or memcpy that the same
// program measures), so one run shows the ratio.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    struct Pair
    {
        std::string name;     // a benchmark name, or "" for every one but the peer
        std::string peer;     // the benchmark it is measured against
        std::string peerText; // how the line names the peer: "%s: %.2fx <peerText>"
    };

    explicit RatioReporter(std::vector<Pair> pairs)
        : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular), m_Pairs(std::move(pairs))
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            m_Times.emplace_back(run.benchmark_name(), run.GetAdjustedCPUTime());
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const Pair& pair : m_Pairs)
        {
            const double peer = TimeOf(pair.peer);
            if (peer <= 0.0)
                continue;
            for (const auto& [name, time] : m_Times)
                if (name != pair.peer && (pair.name.empty() || name == pair.name))
                    std::printf("%s: %.2fx %s\n", name.c_str(), time / peer, pair.peerText.c_str());
        }
    }

private:
    double TimeOf(const std::string& name) const
    {
        for (const auto& [runName, time] : m_Times)
            if (runName == name)
                return time;
        return 0.0;
    }

    std::vector<Pair> m_Pairs;
    std::vector<std::pair<std::string, double>> m_Times;
};

// main() of a benchmark program that reports with these pairs.
inline int RunBenchmarksWithRatios(int argc, char** argv, std::vector<RatioReporter::Pair> pairs)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
