// A 640 x 480 Theora movie played through a MovieTexture on a capture frame
// rate of its own frame rate, so each step decodes one frame and converts it
// into the texture's image (the Ogg pages demultiplexed, the clock read, the
// Y'CbCr conversion), against libtheora decoding the same packets alone and
// handing out its planes. Both start over at the end of the movie.

#include "Runtime/AudioVideo/Video/MovieTexture.h"
#include "Runtime/ObjectModel/Managers/ManagerTable.h"
#include "Runtime/Scene/Time/TimeManager.h"
#include "Tools/DataBuilder/Audio/MovieEncoding.h"
#include "bench/BenchSupport/RatioReporter.h"
#include "bench/BenchSupport/StartObjectModel.h"

#include <theora/theoradec.h>

#include <vector>

namespace
{
// Plays one encoded movie through the engine and through libtheora alone. Stream() encodes the
// video once; the first benchmark muxes it into Ogg bytes for a MovieTexture, the second feeds its
// packets directly to a decoder. In the first, each iteration advances the time manager and then
// updates the movie's decoder, so that order and the matching capture rate set the pace. The
// second submits one packet per iteration and makes a new decoder when the packets run out.
constexpr int kFramesPerSecond = 15;

databuilder::MovieVideo Video()
{
    databuilder::MovieVideo video;
    video.width = 640;
    video.height = 480;
    video.framesPerSecond = kFramesPerSecond;
    // 60 frames at 15 per second make a movie of four seconds.
    video.frames = 60;
    video.textured = true;
    return video;
}

const databuilder::MovieStream& Stream()
{
    // The static also keeps the packet bytes alive for the decode benchmark, whose ogg_packets
    // point into them.
    static const databuilder::MovieStream stream = [] {
        databuilder::MovieStream made;
        databuilder::EncodeTheoraStream(Video(), made, nullptr);
        return made;
    }();
    return stream;
}

void BM_MovieTextureFrame(benchmark::State& state)
{
    StartObjectModelOnce();
    auto* time = static_cast<TimeManager*>(Object::CreateByClassID(ClassID(TimeManager), 0, kMemBaseObject,
                                                                   kCreateObjectDefault));
    time->Reset();
    SetManagerInSlot(kManagerSlotTimeManager, time);
    time->SetCaptureFramerate(kFramesPerSecond);
    const std::vector<uint8_t> bytes = databuilder::MuxOgg({&Stream()});
    auto* movie = static_cast<MovieTexture*>(
        Object::CreateByClassID(ClassID(MovieTexture), 0, kMemBaseObject, kCreateObjectDefault));
    movie->Reset();
    movie->SetMovieData(bytes.data(), bytes.size());
    movie->SetLoop(true);
    movie->FinishLoading(kDefaultAwakeFromLoad);
    if (movie->GetDataWidth() != 640)
    {
        state.SkipWithError("the movie did not open");
        return;
    }
    movie->Stop();
    movie->Play();
    int converted = 0;
    for (auto _ : state)
    {
        // Time moves first, so the decoder's update sees the new time; its result counts the steps
        // that gave a picture.
        time->Update();
        converted += movie->GetDecoder().Update() ? 1 : 0;
    }
    // Allows one step in 60 without a new picture, plus two more. After 600 iterations the
    // expected count is 590, so 588 passes and 587 is reported.
    if (converted + 2 < int(state.iterations()) * 59 / 60)
        state.SkipWithError("frames were skipped");
    DestroyOneObject(movie);
    // The slot is emptied before the time manager is destroyed, so it never holds a dangling
    // pointer.
    SetManagerInSlot(kManagerSlotTimeManager, nullptr);
    DestroyOneObject(time);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MovieTextureFrame);

void BM_TheoraDecodeAlone(benchmark::State& state)
{
    const databuilder::MovieStream& stream = Stream();
    th_info info;
    th_comment comment;
    th_setup_info* setup = nullptr;
    th_info_init(&info);
    th_comment_init(&comment);
    std::vector<ogg_packet> headers, packets;
    // The packet borrows the source's bytes without copying them. The const_cast is needed because
    // ogg_packet's pointer is not const.
    auto asPacket = [](const databuilder::MoviePacket& source, int64_t number) {
        ogg_packet packet{};
        packet.packet = const_cast<unsigned char*>(source.bytes.data());
        packet.bytes = long(source.bytes.size());
        packet.b_o_s = source.bos;
        packet.e_o_s = source.eos;
        packet.granulepos = source.granule;
        packet.packetno = number;
        return packet;
    };
    // The header packets go in first and in order: they fill info and setup, which th_decode_alloc
    // needs.
    for (size_t i = 0; i < stream.headers.size(); ++i)
    {
        ogg_packet packet = asPacket(stream.headers[i], int64_t(i));
        th_decode_headerin(&info, &comment, &setup, &packet);
    }
    // Packet numbers carry on from the headers: after three headers, the first video packet would
    // be number 3.
    for (size_t i = 0; i < stream.packets.size(); ++i)
        packets.push_back(asPacket(stream.packets[i], int64_t(stream.headers.size() + i)));
    th_dec_ctx* decoder = th_decode_alloc(&info, setup);
    size_t next = 0;
    for (auto _ : state)
    {
        if (next == packets.size())
        {
            // Start over as the movie rewinds: a new decoder from the same headers.
            th_decode_free(decoder);
            decoder = th_decode_alloc(&info, setup);
            next = 0;
        }
        ogg_int64_t granule = 0;
        th_decode_packetin(decoder, &packets[next++], &granule);
        th_ycbcr_buffer planes;
        // This fills planes with pointers into the decoder's own buffers, so no pixels are copied
        // here.
        th_decode_ycbcr_out(decoder, planes);
        benchmark::DoNotOptimize(planes[0].data);
    }
    th_decode_free(decoder);
    // setup is freed only after the loop because each restart allocates a decoder from it again.
    th_setup_free(setup);
    th_comment_clear(&comment);
    th_info_clear(&info);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_TheoraDecodeAlone);
} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_MovieTextureFrame", "BM_TheoraDecodeAlone",
                                     "libtheora's decode alone, without the demultiplexing or the Y'CbCr conversion"}});
}
