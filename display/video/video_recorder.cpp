// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/video/video_recorder.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "host/colour.h"
#include "host/replace.h"
#include "host/warn.h"

namespace display::video {
namespace {

// Owners of libav objects; each deleter is the library's own.
template <class T, auto free>
using Owned = std::unique_ptr<T, decltype([](T* p) { free(&p); })>;
void free_format(AVFormatContext** f) { avformat_free_context(*f); }   // its I/O is ours
void free_io(AVIOContext** c) {
    av_freep(&(*c)->buffer);
    avio_context_free(c);
}
using Io = Owned<AVIOContext, free_io>;

struct Dictionary {
    AVDictionary* d = nullptr;
    ~Dictionary() { av_dict_free(&d); }
    void set(const char* key, const char* value) { av_dict_set(&d, key, value, 0); }
};

// The muxer's file is our descriptor, never a name: libavformat reads no
// address into it. Each context has a position of its own (pread, pwrite), so
// the MP4 muxer's second pass (the index moved to the front) reads while it writes.
struct FileIo {
    int fd = -1;
    std::int64_t pos = 0;
    int error = 0;   // errno of the first write that failed
};

// A regular file's reads and writes are not interrupted by signals.
int io_read(void* opaque, std::uint8_t* buf, int size) {
    FileIo& io = *static_cast<FileIo*>(opaque);
    const ssize_t n = ::pread(io.fd, buf, static_cast<std::size_t>(size), io.pos);
    if (n <= 0) return n < 0 ? AVERROR(errno) : AVERROR_EOF;
    io.pos += n;
    return static_cast<int>(n);
}

template <class Byte>   // const in later libavformat
int io_write(void* opaque, Byte* buf, int size) {
    FileIo& io = *static_cast<FileIo*>(opaque);
    for (ssize_t n = 0, done = 0; done < size && io.error == 0; done += n, io.pos += n)
        if ((n = ::pwrite(io.fd, buf + done, static_cast<std::size_t>(size - done), io.pos)) <= 0) {
            io.error = n < 0 ? errno : ENOSPC;   // a full disk; EFBIG past a file-size limit
            n = 0;
        }
    return io.error ? AVERROR(io.error) : size;
}

std::int64_t io_seek(void* opaque, std::int64_t offset, int whence) {
    FileIo& io = *static_cast<FileIo*>(opaque);
    struct stat st{};
    whence &= ~AVSEEK_FORCE;
    if ((whence == SEEK_END || whence == AVSEEK_SIZE) && ::fstat(io.fd, &st) != 0) return AVERROR(errno);
    if (whence == AVSEEK_SIZE) return st.st_size;
    offset += whence == SEEK_END ? st.st_size : whence == SEEK_CUR ? io.pos : 0;
    return offset < 0 ? AVERROR(EINVAL) : (io.pos = offset);
}

Io make_io(FileIo& file, bool write) {
    constexpr int kBufferBytes = 1 << 16;
    decltype(AVIOContext::write_packet) writer = io_write;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    Io c(buffer ? avio_alloc_context(buffer, kBufferBytes, write, &file, io_read, write ? writer : nullptr, io_seek)
                : nullptr);
    if (!c) av_free(buffer);
    return c;
}

constexpr AVRational kTimeBase{1, kTimeBaseHz};
// The refresh rate, 70.086 Hz, for the encoder's rate control.
constexpr AVRational kRefreshRate{kTimeBaseHz, static_cast<int>(timing::kTicksPerRefresh / kTicksPerUnit)};

struct Shot {   // one frame as the encoder gets it
    std::int64_t pts = 0;   // time base units
    std::vector<std::uint8_t> pixels;
    Dac6 colours{};
};

// libavformat and libavcodec, from the file's header to its trailer.
class Encoder {
public:
    bool open(int fd, RecordFormat format, int threads, std::string* error);
    // `shot` lasts until `end` (time base units).
    bool encode(const Shot& shot, std::int64_t end, std::string* error);
    // Drains the encoder and writes the trailer.
    bool close(std::string* error);

private:
    bool fail(std::string* error, const std::string& what, int code) {
        char buf[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(code, buf, sizeof buf);
        *error = io_.error ? std::strerror(io_.error) : what + ": " + buf;   // a failed write says why itself
        return false;
    }
    bool drain(std::string* error);
    void fill(const Shot& shot);

    RecordFormat format_ = RecordFormat::Matroska;
    FileIo io_, reader_io_;
    Io pb_, reader_;
    Owned<AVFormatContext, free_format> file_;
    Owned<AVCodecContext, avcodec_free_context> codec_;
    Owned<AVFrame, av_frame_free> frame_;
    Owned<AVPacket, av_packet_free> packet_;
    AVStream* stream_ = nullptr;
    std::map<std::int64_t, std::int64_t> ends_;   // frames inside the encoder: pts -> end
};

// The signals stay with the program's thread, never the encoder's (made while this lives).
struct SignalsBlocked {
    sigset_t previous;
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &previous);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
};

bool Encoder::open(int fd, RecordFormat format, int threads, std::string* error) {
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
    // The muxer's second look at its own file (the MP4 index moved to the front).
    f->opaque = this;
    f->io_open = [](AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**) {
        Encoder& e = *static_cast<Encoder*>(s->opaque);
        if ((flags & AVIO_FLAG_WRITE) || e.reader_) return AVERROR(EPERM);
        e.reader_io_ = FileIo{e.io_.fd};
        e.reader_ = make_io(e.reader_io_, false);
        *pb = e.reader_.get();
        return *pb ? 0 : AVERROR(ENOMEM);
    };
    f->io_close2 = [](AVFormatContext* s, AVIOContext* pb) {
        Encoder& e = *static_cast<Encoder*>(s->opaque);
        if (pb == e.reader_.get()) e.reader_.reset();
        return 0;
    };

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
        // Measured by bench/video_bench: the fastest search with CABAC, 8 x 8 transforms,
        // weighted prediction (the fades), three B-frames between the scroll's frames, a short
        // macroblock tree and few keyframes keeps the 6 x 6 blocks above 40 dB in the least
        // file at this cost; one thread costs least, a second keeps ahead of the real clock.
        options.set("crf", "14.8");
        options.set("preset", "ultrafast");
        options.set("x264-params", "cabac=1:8x8dct=1:partitions=i8x8,i4x4:weightp=1:bframes=3:b-adapt=0:"
                                   "rc-lookahead=4:mbtree=1:qcomp=0.8:keyint=1000");
        c.thread_count = threads;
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
    if ((e = avcodec_open2(&c, codec, &options.d)) < 0) return fail(error, "cannot start the encoder", e);

    frame_->format = c.pix_fmt;
    frame_->width = c.width;
    frame_->height = c.height;
    if ((e = av_frame_get_buffer(frame_.get(), 0)) < 0) return fail(error, "out of memory", e);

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
    if ((e = avformat_write_header(file_.get(), &muxer.d)) < 0) return fail(error, "cannot write", e);
    return true;
}

// The MP4: each pixel a block of kBlock x kBlock luma samples and
// (kBlock / 2)^2 chroma samples, BT.709 limited range. The Matroska file:
// each pixel as little-endian B G R 0.
void Encoder::fill(const Shot& shot) {
    if (format_ == RecordFormat::Matroska) {
        const auto bgr0 = host::to_pixels(shot.colours, 16, 8, 0, 0);
        for (int y = 0; y < kScreenHeight; ++y) {
            std::uint8_t* row = frame_->data[0] + static_cast<std::ptrdiff_t>(y) * frame_->linesize[0];
            const std::uint8_t* pixels = shot.pixels.data() + y * kScreenWidth;
            for (int x = 0; x < kScreenWidth; ++x) std::memcpy(row + 4 * x, &bgr0[pixels[x]], 4);
        }
        return;
    }
    const auto rgb = host::to_rgb8(shot.colours);
    std::uint8_t value[3][256];
    for (int i = 0; i < 256; ++i) {
        const double r = rgb[i][0] / 255.0, g = rgb[i][1] / 255.0, b = rgb[i][2] / 255.0;
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        value[0][i] = static_cast<std::uint8_t>(std::lround(16 + 219 * y));
        value[1][i] = static_cast<std::uint8_t>(std::lround(128 + 224 * (b - y) / 1.8556));
        value[2][i] = static_cast<std::uint8_t>(std::lround(128 + 224 * (r - y) / 1.5748));
    }
    for (int plane = 0; plane < 3; ++plane) {
        const int side = plane == 0 ? kBlock : kBlock / 2, stride = frame_->linesize[plane];
        for (int y = 0; y < kScreenHeight; ++y) {
            std::uint8_t* first = frame_->data[plane] + static_cast<std::ptrdiff_t>(y) * side * stride;
            const std::uint8_t* pixels = shot.pixels.data() + y * kScreenWidth;
            for (int x = 0; x < kScreenWidth; ++x) std::memset(first + x * side, value[plane][pixels[x]], side);
            for (int r = 1; r < side; ++r)
                std::memcpy(first + static_cast<std::ptrdiff_t>(r) * stride, first, kScreenWidth * side);
        }
    }
}

bool Encoder::encode(const Shot& shot, std::int64_t end, std::string* error) {
    int e = av_frame_make_writable(frame_.get());
    if (e < 0) return fail(error, "out of memory", e);
    fill(shot);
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
        const auto known = ends_.extract(packet_->pts);
        const std::int64_t end = known ? known.mapped() : packet_->pts + 1;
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

class VideoRecorder final : public FrameSink {
public:
    VideoRecorder(const std::string& path, RecordFormat format, bool may_wait);
    ~VideoRecorder() override { finish(last_start_ + timing::kTicksPerRefresh); }

    bool ok() const override { return ok_; }
    bool failed() const override { return failed_; }
    void record(const Frame& frame) override;
    void finish(Ticks end) override;
    void abandon() noexcept override;

private:
    void work();
    void stop(const std::string& error) {
        if (failed_.exchange(true)) return;
        host::warn("recording stopped, %s: %s (%s left as it was)", path_.c_str(), error.c_str(), path_.c_str());
        { const std::lock_guard lock(mutex_); }   // a waiting record() sees it
        room_.notify_all();
    }

    std::string path_;
    bool may_wait_ = false, ok_ = false, finished_ = false;
    host::Replacement file_;
    Encoder encoder_;
    Ticks last_start_ = 0;
    std::atomic<bool> failed_{false};
    // For abandon(), from a signal handler: made in advance.
    std::string abandoned_;
    std::atomic<bool> working_{false};

    std::mutex mutex_;   // over what the worker shares
    std::condition_variable wake_, room_;
    std::deque<Shot> queue_;
    std::optional<std::int64_t> end_;   // set when the show ended
    bool complete_ = false;             // the trailer is written
    std::promise<bool> opened_;   // the worker started the encoder, or could not
    std::thread worker_;
};

// Each frame goes to the encoder when the next one arrives, when its length is known.
void VideoRecorder::work() {
    std::optional<Shot> pending;
    std::string error;
    for (;;) {
        std::optional<Shot> next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !queue_.empty() || end_; });
            if (!queue_.empty()) {
                next = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        room_.notify_one();
        if (!next) break;
        if (!failed_ && pending && !encoder_.encode(*pending, next->pts, &error)) stop(error);
        pending = std::move(next);
    }
    if (failed_ || !pending) return;   // a show that recorded nothing leaves the file as it was
    if (!encoder_.encode(*pending, std::max(*end_, pending->pts + 1), &error)) return stop(error);
    if (!encoder_.close(&error)) return stop(error);
    complete_ = true;
}

VideoRecorder::VideoRecorder(const std::string& path, RecordFormat format, bool may_wait)
    : path_(path), may_wait_(may_wait) {
    av_log_set_level(AV_LOG_ERROR);
    std::string error;
    if (file_.open(path, &error)) {
        const SignalsBlocked blocked;
        try {
            worker_ = std::thread([this, &error, format] {
                // The encoder's threads, made here, leave the CPU to the show's first.
                ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
                bool good = false;
                try {
                    good = encoder_.open(file_.fd(), format, may_wait_ ? 1 : 2, &error);
                } catch (const std::exception& e) {   // memory
                    error = e.what();
                }
                opened_.set_value(good);   // `error` is the constructor's until here
                try {
                    if (good) work();
                } catch (const std::exception& e) {
                    stop(e.what());
                }
            });
            ok_ = opened_.get_future().get();
        } catch (const std::system_error& e) {
            error = std::string("no thread for the encoder: ") + e.what();
        }
        if (!ok_ && worker_.joinable()) worker_.join();
    }
    if (!ok_) {
        host::warn("cannot record into %s: %s", path.c_str(), error.c_str());
        file_.discard();
    }
    abandoned_ = std::string(host::program_name()) + ": recording abandoned, " + path + " left as it was\n";
    working_ = ok_;
}

void VideoRecorder::record(const Frame& frame) {
    if (!ok_ || finished_ || failed_ || !frame.changed()) return;
    last_start_ = frame.display_start;
    try {
        Shot shot{frame.display_start / kTicksPerUnit, {frame.pixels, frame.pixels + kScreenBytes}, frame.colours};
        std::unique_lock lock(mutex_);
        if (may_wait_) room_.wait(lock, [&] { return queue_.size() < kQueueBound || failed_; });
        queue_.push_back(std::move(shot));
    } catch (const std::bad_alloc&) {
        return stop("out of memory");
    }
    wake_.notify_one();
}

void VideoRecorder::finish(Ticks end) {
    if (finished_) return;
    finished_ = true;
    {
        const std::lock_guard lock(mutex_);
        end_ = (end + kTicksPerUnit / 2) / kTicksPerUnit;
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
    std::string error;
    if (complete_ && !file_.commit(&error)) stop(error);
    working_ = false;
    file_.discard();
}

void VideoRecorder::abandon() noexcept {
    if (working_.exchange(false) && ::unlink(file_.work_path().c_str()) == 0)
        (void)!::write(STDERR_FILENO, abandoned_.data(), abandoned_.size());
}

}  // namespace

std::unique_ptr<FrameSink> record_video(const std::string& path, RecordFormat format, bool may_wait) {
    return std::make_unique<VideoRecorder>(path, format, may_wait);
}

}  // namespace display::video
