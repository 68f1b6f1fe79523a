// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/video/video_recorder.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "host/colour.h"
#include "host/replace.h"
#include "host/warn.h"

namespace display::video {
namespace {

struct FormatFree {
    void operator()(AVFormatContext* f) const { avformat_free_context(f); }   // its I/O is ours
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
struct IoFree {
    void operator()(AVIOContext* c) const {
        av_freep(&c->buffer);
        avio_context_free(&c);
    }
};

class Dictionary {
public:
    Dictionary() = default;
    ~Dictionary() { av_dict_free(&d_); }
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;
    void set(const char* key, const char* value) { av_dict_set(&d_, key, value, 0); }
    AVDictionary** get() { return &d_; }

private:
    AVDictionary* d_ = nullptr;
};

std::string av_message(int error) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, buf, sizeof buf);
    return buf;
}

// The muxer's file is our descriptor, never a name: libavformat reads no
// address into it. Each context has a position of its own (pread, pwrite), so
// the MP4 muxer's second pass (the index moved to the front) reads while it writes.
struct FileIo {
    int fd = -1;
    std::int64_t pos = 0;
    int error = 0;   // errno of the first write that failed
};

int io_read(void* opaque, std::uint8_t* buf, int size) {
    FileIo& io = *static_cast<FileIo*>(opaque);
    ssize_t n;
    while ((n = ::pread(io.fd, buf, static_cast<std::size_t>(size), io.pos)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return n < 0 ? AVERROR(errno) : AVERROR_EOF;
    io.pos += n;
    return static_cast<int>(n);
}

template <class Byte>   // const in later libavformat
int io_write(void* opaque, Byte* buf, int size) {
    FileIo& io = *static_cast<FileIo*>(opaque);
    for (int done = 0; done < size && io.error == 0;) {
        const ssize_t n = ::pwrite(io.fd, buf + done, static_cast<std::size_t>(size - done), io.pos);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) io.error = n < 0 ? errno : ENOSPC;   // a full disk, EFBIG past a file-size limit
        done += static_cast<int>(std::max<ssize_t>(n, 0));
        io.pos += std::max<ssize_t>(n, 0);
    }
    return io.error ? AVERROR(io.error) : size;
}

std::int64_t io_seek(void* opaque, std::int64_t offset, int whence) {
    FileIo& io = *static_cast<FileIo*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == SEEK_END || whence == AVSEEK_SIZE) {
        struct stat st{};
        if (::fstat(io.fd, &st) != 0) return AVERROR(errno);
        if (whence == AVSEEK_SIZE) return st.st_size;
        offset += st.st_size;
    } else if (whence == SEEK_CUR) {
        offset += io.pos;
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    return offset < 0 ? AVERROR(EINVAL) : (io.pos = offset);
}

using Io = std::unique_ptr<AVIOContext, IoFree>;
Io make_io(FileIo& file, bool write) {
    constexpr int kBufferBytes = 1 << 16;
    decltype(AVIOContext::write_packet) writer = io_write;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    AVIOContext* c = buffer ? avio_alloc_context(buffer, kBufferBytes, write, &file, io_read,
                                                 write ? writer : nullptr, io_seek)
                            : nullptr;
    if (!c) av_free(buffer);
    return Io(c);
}

constexpr AVRational kTimeBase{1, kTimeBaseHz};
using timing::kTicksPerRefresh;
// The refresh rate, 70.086 Hz, for the encoder's rate control.
constexpr AVRational kRefreshRate{kTimeBaseHz, static_cast<int>(kTicksPerRefresh / kTicksPerUnit)};

// One frame as the encoder gets it.
struct Shot {
    std::int64_t pts = 0;   // time base units
    std::vector<std::uint8_t> pixels;
    Dac6 colours{};
};

// libavformat and libavcodec, from the file's header to its trailer.
class Encoder {
public:
    bool open(int fd, RecordFormat format, std::string* error);
    // `shot` lasts until `end` (time base units).
    bool encode(const Shot& shot, std::int64_t end, std::string* error);
    // Drains the encoder and writes the trailer.
    bool close(std::string* error);

private:
    bool fail(std::string* error, const std::string& what, int code) {
        *error = io_.error ? std::strerror(io_.error) : what + ": " + av_message(code);
        return false;
    }
    bool drain(std::string* error);
    void fill_rgb(const Shot& shot);
    bool fill_blocks(const Shot& shot, std::string* error);
    // The muxer's second look at its own file (the MP4 index moved to the front).
    static int open_reader(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**);
    static int close_reader(AVFormatContext* s, AVIOContext* pb);

    RecordFormat format_ = RecordFormat::Matroska;
    FileIo io_, reader_io_;
    Io pb_, reader_;
    std::unique_ptr<AVFormatContext, FormatFree> file_;
    std::unique_ptr<AVCodecContext, CodecFree> codec_;
    std::unique_ptr<AVFrame, FrameFree> frame_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
    std::unique_ptr<SwsContext, SwsFree> palette_to_yuv_;
    AVStream* stream_ = nullptr;
    std::map<std::int64_t, std::int64_t> ends_;   // frames inside the encoder: pts -> end
    bool header_written_ = false;
};

int Encoder::open_reader(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**) {
    Encoder& e = *static_cast<Encoder*>(s->opaque);
    if ((flags & AVIO_FLAG_WRITE) || e.reader_) return AVERROR(EPERM);
    e.reader_io_ = FileIo{e.io_.fd};
    e.reader_ = make_io(e.reader_io_, false);
    *pb = e.reader_.get();
    return *pb ? 0 : AVERROR(ENOMEM);
}

int Encoder::close_reader(AVFormatContext* s, AVIOContext* pb) {
    Encoder& e = *static_cast<Encoder*>(s->opaque);
    if (pb == e.reader_.get()) e.reader_.reset();
    return 0;
}

// SIGINT and SIGTERM stay with the program's thread: the encoder's threads
// (made while this is alive) never take them.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

bool Encoder::open(int fd, RecordFormat format, std::string* error) {
    format_ = format;
    io_.fd = fd;
    const bool mp4 = format == RecordFormat::Mp4;
    AVFormatContext* f = nullptr;
    int e = avformat_alloc_output_context2(&f, nullptr, mp4 ? "mp4" : "matroska", nullptr);
    if (e < 0) return fail(error, "no container", e);
    file_.reset(f);
    pb_ = make_io(io_, true);
    if (!pb_) return fail(error, "out of memory", AVERROR(ENOMEM));
    f->pb = pb_.get();
    f->flags |= AVFMT_FLAG_CUSTOM_IO;
    f->opaque = this;
    f->io_open = open_reader;
    f->io_close2 = close_reader;

    const AVCodec* codec = mp4 ? avcodec_find_encoder_by_name("libx264") : avcodec_find_encoder(AV_CODEC_ID_FFV1);
    if (!codec) {
        *error = mp4 ? "libavcodec has no libx264 encoder" : "libavcodec has no FFV1 encoder";
        return false;
    }
    codec_.reset(avcodec_alloc_context3(codec));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!codec_ || !frame_ || !packet_) return fail(error, "out of memory", AVERROR(ENOMEM));

    AVCodecContext& c = *codec_;
    c.width = mp4 ? kScreenWidth * kBlock : kScreenWidth;
    c.height = mp4 ? kScreenHeight * kBlock : kScreenHeight;
    c.sample_aspect_ratio = AVRational{5, 6};
    c.time_base = kTimeBase;
    c.framerate = kRefreshRate;
    c.color_primaries = AVCOL_PRI_BT709;
    c.color_trc = AVCOL_TRC_IEC61966_2_1;
    Dictionary options;
    if (mp4) {
        c.pix_fmt = AV_PIX_FMT_YUV420P;
        c.colorspace = AVCOL_SPC_BT709;
        c.color_range = AVCOL_RANGE_MPEG;
        // Dithered pictures in 6 x 6 blocks, as measured by bench/video_bench:
        // the fastest search with CABAC, 8 x 8 transforms and weighted
        // prediction (the fades) keeps the frames above 40 dB on 2 threads.
        options.set("crf", "17");
        options.set("preset", "ultrafast");
        options.set("x264-params", "cabac=1:8x8dct=1:partitions=i8x8,i4x4:weightp=1");
        c.thread_count = 2;
    } else {
        c.pix_fmt = AV_PIX_FMT_BGR0;
        c.colorspace = AVCOL_SPC_RGB;
        c.color_range = AVCOL_RANGE_JPEG;
        options.set("level", "3");
        options.set("slicecrc", "1");
        options.set("slices", "4");
        c.thread_count = 4;   // one a slice
    }
    if (file_->oformat->flags & AVFMT_GLOBALHEADER) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    {
        const SignalsBlocked blocked;
        if ((e = avcodec_open2(&c, codec, options.get())) < 0) return fail(error, "cannot start the encoder", e);
    }

    frame_->format = c.pix_fmt;
    frame_->width = c.width;
    frame_->height = c.height;
    frame_->sample_aspect_ratio = c.sample_aspect_ratio;
    frame_->color_primaries = c.color_primaries;
    frame_->color_trc = c.color_trc;
    frame_->colorspace = c.colorspace;
    frame_->color_range = c.color_range;
    if ((e = av_frame_get_buffer(frame_.get(), 0)) < 0) return fail(error, "out of memory", e);

    if (mp4) {
        // The DAC colours to Y'CbCr, a 16 x 16 picture of the 256 entries.
        palette_to_yuv_.reset(sws_getContext(16, 16, AV_PIX_FMT_BGR0, 16, 16, AV_PIX_FMT_YUV444P,
                                             SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr));
        if (!palette_to_yuv_) return fail(error, "no colour conversion", AVERROR(EINVAL));
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(palette_to_yuv_.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }

    stream_ = avformat_new_stream(file_.get(), nullptr);
    if (!stream_) return fail(error, "out of memory", AVERROR(ENOMEM));
    if ((e = avcodec_parameters_from_context(stream_->codecpar, &c)) < 0) return fail(error, "stream", e);
    stream_->time_base = kTimeBase;
    stream_->sample_aspect_ratio = c.sample_aspect_ratio;

    Dictionary muxer;
    if (mp4) {
        muxer.set("movflags", "+faststart+write_colr");
        // Edit lists count in the movie's time scale: the first display start (64 us) must fit it.
        muxer.set("movie_timescale", std::to_string(kTimeBaseHz).c_str());
    }
    if ((e = avformat_write_header(file_.get(), muxer.get())) < 0) return fail(error, "cannot write", e);
    header_written_ = true;
    return true;
}
void Encoder::fill_rgb(const Shot& shot) {
    const auto rgb = host::to_rgb8(shot.colours);
    std::uint32_t bgr0[256];
    for (int i = 0; i < 256; ++i)
        bgr0[i] = rgb[i][2] | static_cast<std::uint32_t>(rgb[i][1]) << 8 | static_cast<std::uint32_t>(rgb[i][0]) << 16;
    for (int y = 0; y < kScreenHeight; ++y) {
        std::uint8_t* row = frame_->data[0] + static_cast<std::ptrdiff_t>(y) * frame_->linesize[0];
        const std::uint8_t* src = shot.pixels.data() + y * kScreenWidth;
        for (int x = 0; x < kScreenWidth; ++x) std::memcpy(row + 4 * x, &bgr0[src[x]], 4);   // little-endian B G R 0
    }
}

// Each pixel a block of kBlock x kBlock luma samples and (kBlock / 2)^2 chroma samples.
bool Encoder::fill_blocks(const Shot& shot, std::string* error) {
    const auto rgb = host::to_rgb8(shot.colours);
    std::uint8_t in[256 * 4];
    for (int i = 0; i < 256; ++i) {
        in[4 * i] = rgb[i][2];
        in[4 * i + 1] = rgb[i][1];
        in[4 * i + 2] = rgb[i][0];
        in[4 * i + 3] = 0;
    }
    std::uint8_t yuv[3][256];
    const std::uint8_t* src[1] = {in};
    const int src_stride[1] = {16 * 4};
    std::uint8_t* dst[3] = {yuv[0], yuv[1], yuv[2]};
    const int dst_stride[3] = {16, 16, 16};
    if (sws_scale(palette_to_yuv_.get(), src, src_stride, 0, 16, dst, dst_stride) != 16) {
        *error = "colour conversion failed";
        return false;
    }
    for (int plane = 0; plane < 3; ++plane) {
        const int side = plane == 0 ? kBlock : kBlock / 2;
        const std::uint8_t* value = yuv[plane];
        std::uint8_t* base = frame_->data[plane];
        const int stride = frame_->linesize[plane];
        for (int y = 0; y < kScreenHeight; ++y) {
            std::uint8_t* first = base + static_cast<std::ptrdiff_t>(y) * side * stride;
            const std::uint8_t* pixels = shot.pixels.data() + y * kScreenWidth;
            for (int x = 0; x < kScreenWidth; ++x) std::memset(first + x * side, value[pixels[x]], side);
            for (int r = 1; r < side; ++r)
                std::memcpy(first + static_cast<std::ptrdiff_t>(r) * stride, first, kScreenWidth * side);
        }
    }
    return true;
}

bool Encoder::encode(const Shot& shot, std::int64_t end, std::string* error) {
    int e = av_frame_make_writable(frame_.get());
    if (e < 0) return fail(error, "out of memory", e);
    if (format_ == RecordFormat::Mp4) {
        if (!fill_blocks(shot, error)) return false;
    } else {
        fill_rgb(shot);
    }
    frame_->pts = shot.pts;
    ends_[shot.pts] = end;
    if ((e = avcodec_send_frame(codec_.get(), frame_.get())) < 0) return fail(error, "encoder", e);
    return drain(error);
}

bool Encoder::drain(std::string* error) {
    for (;;) {
        int e = avcodec_receive_packet(codec_.get(), packet_.get());
        if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return true;
        if (e < 0) return fail(error, "encoder", e);
        // The packet lasts from its frame's display start to the next frame's.
        const auto it = ends_.find(packet_->pts);
        const std::int64_t end = it != ends_.end() ? it->second : packet_->pts + 1;
        if (it != ends_.end()) ends_.erase(it);
        const AVRational to = stream_->time_base;
        const std::int64_t pts = av_rescale_q(packet_->pts, kTimeBase, to);
        packet_->dts = av_rescale_q(packet_->dts, kTimeBase, to);
        packet_->pts = pts;
        packet_->duration = std::max<std::int64_t>(1, av_rescale_q(end, kTimeBase, to) - pts);
        packet_->stream_index = stream_->index;
        e = av_interleaved_write_frame(file_.get(), packet_.get());   // takes the packet's data
        if (e < 0) return fail(error, "cannot write", e);
    }
}

bool Encoder::close(std::string* error) {
    if (!header_written_) return false;
    header_written_ = false;
    int e = avcodec_send_frame(codec_.get(), nullptr);
    if (e < 0) return fail(error, "encoder", e);
    if (!drain(error)) return false;
    if ((e = av_write_trailer(file_.get())) < 0) return fail(error, "cannot write", e);
    avio_flush(pb_.get());
    return io_.error == 0 || fail(error, "cannot write", 0);
}

// Frames waiting for the encoder when the show's clock waits for it (virtual):
// a full queue holds the program back.
constexpr std::size_t kQueueBound = 8;

}  // namespace

struct VideoRecorder::Impl {
    std::string path;
    bool may_wait = false;
    host::Replacement file;
    Encoder encoder;
    bool ok = false;
    bool finished = false;
    long frames = 0;
    std::atomic<bool> failed{false};
    // For abandon(), from a signal handler: made in advance.
    std::string work_path, abandoned;
    std::atomic<bool> working{false};

    // The program's side.
    Ticks last_start = 0;

    // Shared with the worker.
    std::mutex mutex;
    std::condition_variable wake, room;
    std::deque<Shot> queue;
    std::optional<std::int64_t> end;   // set when the show ended
    bool complete = false;             // the trailer is written
    std::thread worker;

    void run();
    void work();
    void stop(const std::string& error) {
        if (failed.exchange(true)) return;
        host::warn("recording stopped, %s: %s (%s left as it was)", path.c_str(), error.c_str(), path.c_str());
        room.notify_all();
    }
};

// Each frame goes to the encoder when the next one arrives, when its length is known.
void VideoRecorder::Impl::work() {
    std::optional<Shot> pending;
    std::string error;
    for (;;) {
        std::optional<Shot> next;
        std::optional<std::int64_t> last_end;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return !queue.empty() || end; });
            if (!queue.empty()) {
                next = std::move(queue.front());
                queue.pop_front();
            } else {
                last_end = end;
            }
        }
        room.notify_one();
        if (next) {
            if (!failed && pending && !encoder.encode(*pending, next->pts, &error)) stop(error);
            pending = std::move(next);
            continue;
        }
        if (failed) return;
        if (pending && !encoder.encode(*pending, std::max(*last_end, pending->pts + 1), &error)) return stop(error);
        if (!encoder.close(&error)) return stop(error);
        complete = true;
        return;
    }
}

void VideoRecorder::Impl::run() {
    try {
        work();
    } catch (const std::exception& e) {   // memory
        stop(e.what());
    }
}

VideoRecorder::VideoRecorder(const std::string& path, RecordFormat format, bool may_wait)
    : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.path = path;
    m.may_wait = may_wait;
    av_log_set_level(AV_LOG_ERROR);
    std::string error;
    if (!m.file.open(path, &error) || !m.encoder.open(m.file.fd(), format, &error)) {
        host::warn("cannot record into %s: %s", path.c_str(), error.c_str());
        m.file.discard();
        m.finished = true;
        return;
    }
    m.work_path = m.file.work_path();
    m.abandoned = std::string(host::program_name()) + ": recording abandoned, " + path + " left as it was\n";
    m.working = true;
    try {
        const SignalsBlocked blocked;
        m.worker = std::thread([&m] { m.run(); });
    } catch (const std::system_error& e) {
        host::warn("cannot record into %s: no thread for the encoder: %s", path.c_str(), e.what());
        m.working = false;
        m.file.discard();
        m.finished = true;
        return;
    }
    m.ok = true;
}

VideoRecorder::~VideoRecorder() { finish(impl_->last_start + kTicksPerRefresh); }

bool VideoRecorder::ok() const { return impl_->ok; }
bool VideoRecorder::failed() const { return impl_->failed; }

void VideoRecorder::record(const Frame& frame) {
    Impl& m = *impl_;
    if (m.finished || m.failed || !frame.changed()) return;
    m.last_start = frame.display_start;
    try {
        Shot shot;
        shot.pts = frame.display_start / kTicksPerUnit;
        shot.pixels.assign(frame.pixels, frame.pixels + kScreenBytes);
        shot.colours = frame.colours;
        std::unique_lock lock(m.mutex);
        if (m.may_wait) m.room.wait(lock, [&] { return m.queue.size() < kQueueBound || m.failed; });
        m.queue.push_back(std::move(shot));
        ++m.frames;
    } catch (const std::bad_alloc&) {
        return m.stop("out of memory");
    }
    m.wake.notify_one();
}

void VideoRecorder::finish(Ticks end) {
    Impl& m = *impl_;
    if (m.finished) return;
    m.finished = true;
    {
        const std::lock_guard lock(m.mutex);
        m.end = (end + kTicksPerUnit / 2) / kTicksPerUnit;
    }
    m.wake.notify_one();
    if (m.worker.joinable()) m.worker.join();
    // A show that recorded nothing leaves the file as it was.
    std::string error;
    if (m.complete && m.frames > 0 && !m.file.commit(&error)) m.stop(error);
    m.working = false;
    m.file.discard();
}

void VideoRecorder::abandon() noexcept {
    Impl& m = *impl_;
    if (m.working.exchange(false) && ::unlink(m.work_path.c_str()) == 0 &&
        ::write(STDERR_FILENO, m.abandoned.data(), m.abandoned.size()) < 0) {
    }
}

}  // namespace display::video
