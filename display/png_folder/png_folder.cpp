// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/png_folder/png_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "host/fd.h"
#include "host/png.h"
#include "host/warn.h"

namespace display {
namespace {

constexpr const char* kIndexName = "frames.tsv";

// frame00000.png and on: the recorder's own names.
bool is_frame_name(std::string_view name) {
    if (!name.starts_with("frame") || !name.ends_with(".png")) return false;
    const std::string_view digits = name.substr(5, name.size() - 9);
    return digits.size() >= 5 && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// Why `directory` cannot take a new recording (made when missing): it cannot
// be read, or a name in it belongs to an earlier recording. Empty when it can.
std::string refusal(const std::string& directory) {
    if (::mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) return std::strerror(errno);
    struct stat st{};
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "not a directory";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
    if (!dir) return std::strerror(errno);
    while (const dirent* e = ::readdir(dir.get()))
        if (e->d_name == std::string_view(kIndexName) || is_frame_name(e->d_name))
            return std::string("it already holds a recording (") + e->d_name + "); choose an empty folder or remove it";
    return {};
}

class PngFolder final : public FrameSink {
public:
    PngFolder(std::string directory, host::UniqueFd index)
        : directory_(std::move(directory)), index_(std::move(index)) {}

    bool failed() const override { return failed_; }
    void record(const Frame& frame) override;
    // Ends the index; later frames are ignored.
    void finish(Ticks) override { index_.reset(); }
    bool append_to_index(const std::string& line, std::string* error);

private:
    void stop(const std::string& what, const std::string& why);

    std::string directory_;
    host::UniqueFd index_;
    long next_ = 0;
    bool failed_ = false;
};

// One whole line or nothing: a line cut by a full disk is taken back.
bool PngFolder::append_to_index(const std::string& line, std::string* error) {
    const off_t end = ::lseek(index_.get(), 0, SEEK_END);
    if (end >= 0 && host::write_all(index_.get(), line.data(), line.size())) return true;
    *error = std::strerror(errno);
    if (end >= 0 && ::ftruncate(index_.get(), end) != 0) *error += "; the index ends in a partial line";
    return false;
}

void PngFolder::stop(const std::string& what, const std::string& why) {
    host::warn("recording stopped, %s: %s", what.c_str(), why.c_str());
    failed_ = true;
    index_.reset();
}

void PngFolder::record(const Frame& frame) {
    if (!index_ || !frame.changed()) return;

    char name[32];
    std::snprintf(name, sizeof name, "frame%05ld.png", next_);
    const std::string path = directory_ + "/" + name;
    std::string error;
    // A new file of a new recording: no older contents to keep safe, no fsync.
    if (!host::write_indexed_png(path, kScreenWidth, kScreenHeight, frame.pixels, host::to_rgb8(frame.colours), true,
                                 &error, host::PngPacking::fast, host::Durability::plain))
        return stop(path, error);
    const std::int64_t us = ticks_to_us(frame.display_start);
    char line[96];
    std::snprintf(line, sizeof line, "%ld\t%lld\t%lld.%03lld\t%s\n", next_, static_cast<long long>(frame.refresh),
                  static_cast<long long>(us / 1000), static_cast<long long>(us % 1000), name);
    if (!append_to_index(line, &error)) {
        ::unlink(path.c_str());   // a frame the index does not list
        return stop(directory_ + "/" + kIndexName, error);
    }
    ++next_;
}

}  // namespace

std::unique_ptr<FrameSink> record_png_folder(const std::string& directory) {
    const auto refuse = [&](const std::string& why) {
        host::warn("cannot record into %s: %s", directory.c_str(), why.c_str());
        return nullptr;
    };
    if (const std::string why = refusal(directory); !why.empty()) return refuse(why);
    // A new file, never an old one: O_EXCL.
    const std::string index_path = directory + "/" + kIndexName;
    host::UniqueFd index(::open(index_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    if (!index) return refuse(std::strerror(errno));
    auto r = std::make_unique<PngFolder>(directory, std::move(index));
    std::string error;
    if (r->append_to_index("frame\trefresh\tms\tfile\n", &error)) return r;
    ::unlink(index_path.c_str());
    return refuse(error);
}

}  // namespace display
