// SPDX-License-Identifier: GPL-3.0-or-later
#include "video_reader.h"

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace support {
namespace {

// Decodes a single-stream video file from start to end and hands each frame on as packed RGB. The
// container is opened and its properties copied into the result, then packets go to the decoder
// one at a time and the frames it has ready are drained after each. An early return leaves its
// reason in the error text, and the unique_ptr deleters release whatever FFmpeg objects exist by
// then. Frames share one RGB buffer, so a callback that wants to keep the pixels must copy them.
struct InputClose {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// BT470BG and SMPTE170M share the BT.601 coefficients. A space not listed, including an untagged
// one, falls back to swscale's default.
int sws_matrix(AVColorSpace space) {
    switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    default: return SWS_CS_DEFAULT;
    }
}

}  // namespace

Video read_video(const std::string& path, const EachFrame& each) {
    Video v;
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        v.error = "cannot open " + path;
        return v;
    }
    // Ownership starts only here because avformat_open_input frees the context itself when it
    // fails.
    std::unique_ptr<AVFormatContext, InputClose> in(raw);
    if (avformat_find_stream_info(in.get(), nullptr) < 0 || in->nb_streams != 1) {
        v.error = "not one stream";
        return v;
    }
    const AVStream* st = in->streams[0];
    const AVCodecParameters* par = st->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) {
        v.error = "no decoder";
        return v;
    }
    v.container = in->iformat->name;
    v.codec = codec->name;
    v.width = par->width;
    v.height = par->height;
    v.sar_num = st->sample_aspect_ratio.num;
    v.sar_den = st->sample_aspect_ratio.den;
    v.tb_num = st->time_base.num;
    v.tb_den = st->time_base.den;
    // The container counts in units of 1/AV_TIME_BASE s, so 1500000 becomes 1.5. An unknown
    // duration is negative and ends up as 0.
    v.duration_s = in->duration > 0 ? static_cast<double>(in->duration) / AV_TIME_BASE : 0;
    const char* pf = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format));
    v.pixel_format = pf ? pf : "";
    v.matrix = av_color_space_name(par->color_space) ? av_color_space_name(par->color_space) : "";
    v.range = av_color_range_name(par->color_range) ? av_color_range_name(par->color_range) : "";

    std::unique_ptr<AVCodecContext, CodecFree> dec(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!dec || !frame || !packet || avcodec_parameters_to_context(dec.get(), par) < 0 ||
        avcodec_open2(dec.get(), codec, nullptr) < 0) {
        v.error = "cannot start the decoder";
        return v;
    }
    std::unique_ptr<SwsContext, SwsFree> to_rgb;
    std::vector<std::uint8_t> rgb;

    const auto take = [&]() -> bool {
        for (;;) {
            const int e = avcodec_receive_frame(dec.get(), frame.get());
            // Neither code is a failure: the decoder wants another packet, or it has been drained
            // to the end.
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return true;
            if (e < 0) return false;
            if (!to_rgb) {
                to_rgb.reset(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                            frame->width, frame->height, AV_PIX_FMT_RGB24,
                                            SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr));
                if (!to_rgb) return false;
                const int* m = sws_getCoefficients(sws_matrix(frame->colorspace));
                // The source range follows the frame's tag and the output is full range.
                // Brightness 0 with contrast and saturation at 1 << 16, which is 1.0 in 16.16
                // fixed point, leaves the picture unadjusted.
                sws_setColorspaceDetails(to_rgb.get(), m, frame->color_range == AVCOL_RANGE_JPEG, m, 1, 0, 1 << 16,
                                         1 << 16);
            }
            v.pts.push_back(frame->best_effort_timestamp);
            // The timestamp is already stored, so pts is complete even without a callback; this is
            // also why the index below is size() - 1.
            if (!each) continue;
            rgb.resize(static_cast<std::size_t>(frame->width) * frame->height * 3);
            std::uint8_t* dst[1] = {rgb.data()};
            const int stride[1] = {frame->width * 3};
            sws_scale(to_rgb.get(), frame->data, frame->linesize, 0, frame->height, dst, stride);
            each(v.pts.size() - 1, rgb);
        }
    };
    while (av_read_frame(in.get(), packet.get()) >= 0) {
        const int e = avcodec_send_packet(dec.get(), packet.get());
        av_packet_unref(packet.get());
        if (e < 0 || !take()) {
            v.error = "cannot decode";
            return v;
        }
    }
    // A null packet switches the decoder to draining, which releases the frames it held back for
    // reordering; without it the last ones could be lost.
    avcodec_send_packet(dec.get(), nullptr);
    if (!take()) v.error = "cannot decode";
    return v;
}

}  // namespace support
