// Downloading 32 MB over loopback HTTP (python3's http.server, started here):
// a web request (its own thread, the buffer sized from Content-Length, the
// web-stream check on the first bytes) against a bare libcurl transfer into a
// growing buffer on the calling thread.

#include "Runtime/AssetLoading/WWW/WWW.h"
#include "Runtime/AssetLoading/WebStream/WebStream.h"
#include "Tests/AssetLoading/WebServer/LoopbackServer.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/BenchSupport/StartObjectModel.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Serves one 32 MB file from a local server and times two clients fetching it. GetServer() makes
// the file and starts the server on first use; both benchmarks then ask it for the same URL. Each
// client checks the number of bytes it received, so an incomplete transfer is reported as an error
// and not as a fast run.
constexpr size_t kFileSize = 32u * 1024u * 1024u;

struct Server
{
    std::string folder;
    // Declared after folder because members are initialized in declaration order, and the server
    // is given the folder's path. The file therefore exists before the server starts.
    LoopbackServer server;

    Server() : folder(MakeFolder()), server({"--files", folder}) {}
    ~Server()
    {
        std::remove((folder + "/big.bin").c_str());
        // rmdir removes only an empty folder, so big.bin has to go first.
        rmdir(folder.c_str());
    }
    static std::string MakeFolder()
    {
        char pattern[] = "/tmp/zarvo-download-bench-XXXXXX";
        // mkdtemp replaces the X's in pattern in place and returns null on failure, in which case
        // the file goes straight into /tmp.
        const std::string made = mkdtemp(pattern) ? pattern : "/tmp";
        std::vector<char> bytes(kFileSize, 'z');
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file.
        std::ofstream(made + "/big.bin", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return made;
    }
    std::string Url() const
    {
        return "http://127.0.0.1:" + std::to_string(server.Port()) + "/files/big.bin";
    }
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

// libcurl calls this for each piece received. Returning any number other than size * count would
// make it abort the transfer.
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
        // A new buffer per iteration keeps the cost of growing it in the measurement.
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
