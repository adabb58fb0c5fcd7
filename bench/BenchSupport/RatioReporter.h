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
// compares every benchmark on the wall clock. A ratio may name such a
// benchmark with or without its "/real_time" suffix.
//
// With ZARVO_BENCH_RATIOS naming a file, each ratio printed is also written
// there as a tab-separated line (benchmark, its clock, peer, its clock,
// description), so
// that scripts/bench-results.sh can compute ratios of statistics over the
// repetitions from the program's JSON output.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <set>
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
            m_Times.push_back({run.benchmark_name(), run.run_name.str(), run.run_name.function_name,
                               run.run_name.args.empty() ? run.run_name.function_name
                                                         : run.run_name.function_name + "/" + run.run_name.args,
                               run.aggregate_name,
                               m_RealTime || !run.run_name.time_type.empty() ? run.GetAdjustedRealTime()
                                                                              : run.GetAdjustedCPUTime(),
                               m_RealTime || !run.run_name.time_type.empty()});
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::set<std::vector<std::string>> pairs;
        for (const BenchRatio& ratio : m_Ratios)
        {
            for (const Timed& timed : m_Times)
            {
                if (ratio.name.empty() ? timed.Is(ratio.peer) : !timed.Is(ratio.name))
                    continue;
                if (timed.aggregate == "stddev" || timed.aggregate == "cv")
                    continue;
                // Repeated runs compare statistic with statistic (median with the peer's median).
                const Timed* peer = Find(ratio.peer, timed.aggregate);
                if (!peer || peer->time <= 0.0)
                    continue;
                std::printf("%s: %.2fx %s\n", timed.name.c_str(), timed.time / peer->time,
                            ratio.peerDescription.c_str());
                pairs.insert({timed.run, timed.realTime ? "wall" : "cpu", peer->run, peer->realTime ? "wall" : "cpu",
                              ratio.peerDescription});
            }
        }
        WritePairs(pairs);
    }

private:
    struct Timed
    {
        std::string name;
        std::string run;        // the name without the statistic ("BM_X/8" of "BM_X/8_median")
        std::string function;   // the name without arguments and options ("BM_X" of "BM_X/8/real_time")
        std::string arguments;  // the name without options ("BM_X/8" of "BM_X/8/real_time")
        std::string aggregate;  // "median", "mean" ... of repeated runs; empty for a run
        double time;
        bool realTime;

        bool Is(const std::string& benchmark) const
        {
            return name == benchmark || run == benchmark || function == benchmark || arguments == benchmark;
        }
    };

    const Timed* Find(const std::string& name, const std::string& aggregate) const
    {
        for (const Timed& timed : m_Times)
            if (timed.Is(name) && timed.aggregate == aggregate)
                return &timed;
        return nullptr;
    }

    static void WritePairs(const std::set<std::vector<std::string>>& pairs)
    {
        const char* path = std::getenv("ZARVO_BENCH_RATIOS");
        if (!path || !*path)
            return;
        FILE* file = std::fopen(path, "w");
        if (!file)
        {
            std::fprintf(stderr, "cannot write the ratios to %s\n", path);
            return;
        }
        for (const std::vector<std::string>& pair : pairs)
            std::fprintf(file, "%s\t%s\t%s\t%s\t%s\n", pair[0].c_str(), pair[1].c_str(), pair[2].c_str(),
                         pair[3].c_str(), pair[4].c_str());
        std::fclose(file);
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
