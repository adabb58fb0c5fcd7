// Downloading 32 MB over loopback HTTP (python3's http.server, started here):
// a web request (its own thread, the buffer sized from Content-Length, the
// web-stream check on the first bytes) against a bare libcurl transfer into a
// growing buffer on the calling thread.

#include "Runtime/AssetLoading/WWW/WWW.h"
#include "Runtime/AssetLoading/WebStream/WebStream.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/BenchSupport/StartObjectModel.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
constexpr size_t kFileSize = 32u * 1024u * 1024u;

struct Server
{
    pid_t pid = 0;
    int port = 0;
    std::string folder;

    Server()
    {
        char pattern[] = "/tmp/zarvo-download-bench-XXXXXX";
        folder = mkdtemp(pattern) ? pattern : "/tmp";
        std::vector<char> bytes(kFileSize, 'z');
        std::ofstream(folder + "/big.bin", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        int ends[2];
        if (pipe(ends) != 0)
            return;
        std::string script = LOOPBACK_SERVER_SCRIPT, files = "--files";
        char* argv[] = {const_cast<char*>("python3"), script.data(), files.data(), folder.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_addclose(&actions, ends[0]);
        if (posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        FILE* output = fdopen(ends[0], "r");
        if (output && std::fscanf(output, "%d", &port) != 1)
            port = 0;
        if (output)
            std::fclose(output);
    }
    ~Server()
    {
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::remove((folder + "/big.bin").c_str());
        rmdir(folder.c_str());
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/files/big.bin"; }
};

Server& GetServer()
{
    static Server server;
    return server;
}

void BM_WWWDownload(benchmark::State& state)
{
    StartObjectModelOnce();
    const std::string url = GetServer().Url();
    for (auto _ : state)
    {
        WWW* request = WWW::Create(url.c_str(), nullptr, -1, {});
        request->BlockUntilDone();
        if (request->GetSize() != kFileSize)
            state.SkipWithError(("download failed: " + request->GetError()).c_str());
        request->Release();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_WWWDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

size_t Collect(char* data, size_t size, size_t count, void* user)
{
    std::vector<char>& buffer = *static_cast<std::vector<char>*>(user);
    buffer.insert(buffer.end(), data, data + size * count);
    return size * count;
}

void BM_BareCurl(benchmark::State& state)
{
    const std::string url = GetServer().Url();
    for (auto _ : state)
    {
        std::vector<char> buffer;
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &buffer);
        curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        if (buffer.size() != kFileSize)
            state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_BareCurl)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv, {{"BM_WWWDownload/real_time", "BM_BareCurl/real_time", "a bare libcurl transfer"}});
}
