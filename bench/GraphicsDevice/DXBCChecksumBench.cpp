// The shader container checksum over 4 KB and 256 KB against OpenSSL's MD5
// of the same bytes: the checksum is MD5's compression with another final
// block, so MD5 is its natural peer.

#include "Runtime/GraphicsDevice/Direct3D11/DXBCContainer.h"
#include "bench/BenchSupport/RatioReporter.h"

#include <openssl/evp.h>

#include <vector>

namespace
{
std::vector<uint8_t> Bytes(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 131 + 7);
    return bytes;
}

void BM_DXBCChecksum(benchmark::State& state)
{
    const std::vector<uint8_t> container = Bytes(size_t(state.range(0)));
    uint8_t checksum[16];
    for (auto _ : state)
    {
        ComputeDXBCChecksum(container.data(), container.size(), checksum);
        benchmark::DoNotOptimize(checksum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DXBCChecksum)->Arg(4096)->Arg(256 * 1024);

void BM_OpenSSLMD5(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = Bytes(size_t(state.range(0)));
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const EVP_MD* md5 = EVP_md5();
    // The checksum skips the container's first 20 bytes: MD5 gets the same count.
    for (auto _ : state)
    {
        EVP_Digest(bytes.data() + 20, bytes.size() - 20, digest, &length, md5, nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OpenSSLMD5)->Arg(4096)->Arg(256 * 1024);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_DXBCChecksum/4096", "BM_OpenSSLMD5/4096", "OpenSSL MD5"},
                                    {"BM_DXBCChecksum/262144", "BM_OpenSSLMD5/262144", "OpenSSL MD5"}});
}
