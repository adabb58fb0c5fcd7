/*
 * Turns generated video frames and float sound samples into lists of compressed packets, then
 * interleaves those lists into one Ogg byte stream. The Theora and Vorbis encoders both fill a
 * MovieStream, copying the library's packets with the time in seconds at which their content ends.
 * MuxOgg relies on those times alone to order data from different streams, so it needs no
 * knowledge of either codec's granule positions. Encoding comes first and muxing last, since the
 * muxer reads finished streams.
 */
#include "Tools/DataBuilder/Audio/MovieEncoding.h"

#include "Tools/DataBuilder/Audio/AudioEncoding.h"

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>

namespace databuilder
{
namespace
{
// The library keeps ownership of the packet's memory and may reuse it on a later call, so the
// bytes are copied out here.
MoviePacket Copy(const ogg_packet& packet, double time)
{
    MoviePacket out;
    out.bytes.assign(packet.packet, packet.packet + packet.bytes);
    out.granule = packet.granulepos;
    out.bos = packet.b_o_s != 0;
    out.eos = packet.e_o_s != 0;
    out.time = time;
    return out;
}

// Rounds to the nearest integer before limiting, so 81.481 becomes 81 and anything outside 0 to
// 255 sticks at the nearer end.
uint8_t Clamp(double v)
{
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

const std::vector<uint32_t>& DefaultPalette()
{
    static const std::vector<uint32_t> palette = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    return palette;
}
} // namespace

void RGBToYCbCr(uint32_t rgb, uint8_t& y, uint8_t& cb, uint8_t& cr)
{
    const double r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
    // Luma spans 16 to 235 and chroma 16 to 240, centred on 128. Red 0xFF0000 gives 81, 90, 240;
    // white gives 235, 128, 128.
    y = Clamp(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255);
    cb = Clamp(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255);
    cr = Clamp(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255);
}

uint32_t MovieFrameColour(const MovieVideo& video, int frame)
{
    const std::vector<uint32_t>& palette = video.palette.empty() ? DefaultPalette() : video.palette;
    // A run length of zero or less counts as one, which keeps the division below valid.
    const int run = std::max(1, video.runLength);
    return palette[size_t(frame / run) % palette.size()];
}

// Packets are appended to out, which is not cleared first; if a frame is refused, the headers and
// packets added before it stay there.
bool EncodeTheoraStream(const MovieVideo& video, MovieStream& out, std::string* error)
{
    if (video.width <= 0 || video.height <= 0 || video.width > 4096 || video.height > 4096 ||
        video.framesPerSecond <= 0 || video.frames < 0)
    {
        if (error)
            *error = "a movie needs a size of 1 to 4096 per side, a positive frame rate and a frame count";
        return false;
    }
    th_info info;
    th_info_init(&info);
    // Theora codes whole 16-pixel blocks, so the coded size rounds up, 100 becoming 112, while the
    // picture size keeps the requested value and tells players what to show.
    info.frame_width = uint32_t((video.width + 15) & ~15);
    info.frame_height = uint32_t((video.height + 15) & ~15);
    info.pic_width = uint32_t(video.width);
    info.pic_height = uint32_t(video.height);
    info.pic_x = 0;
    info.pic_y = 0;
    info.fps_numerator = uint32_t(video.framesPerSecond);
    info.fps_denominator = 1;
    info.aspect_numerator = 1;
    info.aspect_denominator = 1;
    info.colorspace = TH_CS_UNSPECIFIED;
    info.pixel_fmt = video.layout == ChromaLayout::Yuv444   ? TH_PF_444
                     : video.layout == ChromaLayout::Yuv422 ? TH_PF_422
                                                            : TH_PF_420;
    // With no target bitrate the encoder works from the quality value instead.
    info.target_bitrate = 0;
    info.quality = video.quality;
    // The low 6 bits of a granule position count frames since the last keyframe; the bits above
    // identify that keyframe.
    info.keyframe_granule_shift = 6;
    th_enc_ctx* encoder = th_encode_alloc(&info);
    if (!encoder)
    {
        th_info_clear(&info);
        if (error)
            *error = "the Theora encoder refuses this movie";
        return false;
    }
    th_comment comment;
    th_comment_init(&comment);
    if (!video.duration.empty())
    {
        // The call takes both texts as writable.
        std::string tag = "DURATION", value = video.duration;
        th_comment_add_tag(&comment, tag.data(), value.data());
    }
    ogg_packet packet;
    // The encoder hands out one header per call and returns zero after the last; all of them must
    // be taken before the first frame goes in.
    while (th_encode_flushheader(encoder, &comment, &packet) > 0)
        out.headers.push_back(Copy(packet, 0));
    th_comment_clear(&comment);

    // Chroma is halved across for 4:2:0 and 4:2:2, and down for 4:2:0 only. The padded size is a
    // multiple of 16, so the halves are exact.
    const int xShift = info.pixel_fmt == TH_PF_444 ? 0 : 1;
    const int yShift = info.pixel_fmt == TH_PF_420 ? 1 : 0;
    const int width = int(info.frame_width), height = int(info.frame_height);
    std::vector<uint8_t> luma(size_t(width) * size_t(height));
    std::vector<uint8_t> cb(size_t(width >> xShift) * size_t(height >> yShift));
    std::vector<uint8_t> cr(cb.size());
    const int run = std::max(1, video.runLength);
    for (int frame = 0; frame < video.frames; ++frame)
    {
        int last = frame;
        if (video.duplicateRuns)
        {
            if (frame % run != 0)
                continue;
            // The last run may be cut short: with 12 frames in runs of 5, frames 0, 5 and 10 are
            // coded with 4, 4 and 1 repeats. The count applies to the next frame submitted, so it
            // is set before that frame.
            int repeats = std::min(run, video.frames - frame) - 1;
            th_encode_ctl(encoder, TH_ENCCTL_SET_DUP_COUNT, &repeats, sizeof(repeats));
            last = frame + repeats;
        }
        uint8_t y, u, v;
        RGBToYCbCr(MovieFrameColour(video, frame), y, u, v);
        // The ramp and the small pattern shift luma by -32 to +38 around the colour's own value;
        // Clamp handles results beyond a byte.
        if (video.textured)
            for (int row = 0; row < height; ++row)
                for (int column = 0; column < width; ++column)
                    luma[size_t(row) * size_t(width) + size_t(column)] =
                        Clamp(y + ((column + row + 4 * frame) & 63) - 32 + ((column * row) & 7));
        else
            std::fill(luma.begin(), luma.end(), y);
        std::fill(cb.begin(), cb.end(), u);
        std::fill(cr.begin(), cr.end(), v);
        th_ycbcr_buffer planes;
        planes[0] = {width, height, width, luma.data()};
        planes[1] = {width >> xShift, height >> yShift, width >> xShift, cb.data()};
        planes[2] = {width >> xShift, height >> yShift, width >> xShift, cr.data()};
        if (th_encode_ycbcr_in(encoder, planes) != 0)
        {
            th_encode_free(encoder);
            th_info_clear(&info);
            if (error)
                *error = "the Theora encoder refused a frame";
            return false;
        }
        // One submitted frame can yield several packets when it has repeats, hence the loop. The
        // end-of-stream flag depends on last, not frame, because a repeated run may cover the
        // final frame.
        while (th_encode_packetout(encoder, last + 1 == video.frames, &packet) > 0)
            out.packets.push_back(Copy(packet, th_granule_time(encoder, packet.granulepos)));
    }
    th_encode_free(encoder);
    th_info_clear(&info);
    return true;
}

// Headers are recognised by how many out already holds, so out must come in with none. A data
// packet's granule position counts samples, so 22050 at rate 44100 ends at 0.5 seconds.
bool EncodeVorbisStream(const std::vector<float>& frames, int channels, int rate, const std::string& duration,
                        MovieStream& out, std::string* error)
{
    return EncodeVorbisPackets(frames, channels, rate, 0.4f, duration, [&](ogg_packet& packet) {
        if (out.headers.size() < 3)
            out.headers.push_back(Copy(packet, 0));
        else
            out.packets.push_back(Copy(packet, double(packet.granulepos) / rate));
    }, error);
}

std::vector<uint8_t> MuxOgg(const std::vector<const MovieStream*>& streams)
{
    std::vector<uint8_t> out;
    std::vector<ogg_stream_state> states(streams.size());
    ogg_page page;
    auto append = [&] {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };
    // libogg copies the bytes into the stream state, so the const_cast exposes nothing to writing
    // and the source need not outlive the call.
    auto packetIn = [](ogg_stream_state& state, const MoviePacket& source, int64_t number) {
        ogg_packet packet{};
        packet.packet = const_cast<unsigned char*>(source.bytes.data());
        packet.bytes = long(source.bytes.size());
        packet.b_o_s = source.bos ? 1 : 0;
        packet.e_o_s = source.eos ? 1 : 0;
        packet.granulepos = source.granule;
        packet.packetno = number;
        ogg_stream_packetin(&state, &packet);
    };
    for (size_t s = 0; s < streams.size(); ++s)
    {
        // Serial numbers start at 1 and differ per stream, which is how a demuxer separates the
        // pages.
        ogg_stream_init(&states[s], int(s + 1));
        if (!streams[s]->headers.empty())
        {
            // Ogg wants the opening pages of all streams before any other page, so this loop
            // finishes before the remaining headers are written.
            packetIn(states[s], streams[s]->headers[0], 0);
            while (ogg_stream_flush(&states[s], &page) != 0)
                append();
        }
    }
    for (size_t s = 0; s < streams.size(); ++s)
    {
        for (size_t h = 1; h < streams[s]->headers.size(); ++h)
            packetIn(states[s], streams[s]->headers[h], int64_t(h));
        // Flushing here makes the data packets begin on a fresh page.
        while (ogg_stream_flush(&states[s], &page) != 0)
            append();
    }
    // Data packets merge by time; each stream's pages leave as they fill.
    std::vector<size_t> next(streams.size(), 0);
    for (;;)
    {
        // An index equal to the stream count means nothing is picked yet. Only the next packet of
        // each stream is compared, so times must not decrease within a stream; on a tie the
        // earlier stream wins.
        size_t pick = streams.size();
        for (size_t s = 0; s < streams.size(); ++s)
            if (next[s] < streams[s]->packets.size() &&
                (pick == streams.size() || streams[s]->packets[next[s]].time < streams[pick]->packets[next[pick]].time))
                pick = s;
        if (pick == streams.size())
            break;
        // Numbering carries on from the headers: after three, the first data packet is number 3.
        packetIn(states[pick], streams[pick]->packets[next[pick]],
                 int64_t(streams[pick]->headers.size() + next[pick]));
        ++next[pick];
        while (ogg_stream_pageout(&states[pick], &page) != 0)
            append();
    }
    for (ogg_stream_state& state : states)
    {
        // Pages that never filled up are still held in the state and must be written before it is
        // cleared.
        while (ogg_stream_flush(&state, &page) != 0)
            append();
        ogg_stream_clear(&state);
    }
    return out;
}
} // namespace databuilder
