// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/scrtool/image_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <stb/stb_image.h>

#include "tools/scrtool/orientation.h"

namespace scrtool {

namespace {

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

void set_error(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

}  // namespace

void StbFree::operator()(std::uint8_t* p) const { stbi_image_free(p); }

bool read_file(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error,
               std::size_t limit, std::uint64_t* size) {
    errno = 0;
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        set_error(error, std::strerror(errno));
        return false;
    }
    bytes->clear();
    // A regular file tells its size; anything else is read to its end.
    struct stat st {};
    const bool regular = fstat(fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode);
    if (regular) bytes->reserve(static_cast<std::size_t>(std::min<std::uint64_t>(st.st_size, limit)));
    std::uint64_t total = 0;
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
        total += n;
        if (bytes->size() < limit) bytes->insert(bytes->end(), chunk, chunk + std::min(n, limit - bytes->size()));
        if (n < sizeof chunk || (regular && bytes->size() >= limit)) break;
    }
    if (std::ferror(f.get())) {
        set_error(error, errno ? std::strerror(errno) : "read error");
        return false;
    }
    if (regular && bytes->size() >= limit) total = std::max<std::uint64_t>(total, static_cast<std::uint64_t>(st.st_size));
    if (size) *size = total;
    return true;
}

bool decode_image(const std::vector<std::uint8_t>& bytes, SourceImage* image, std::string* error) {
    if (bytes.empty()) {
        set_error(error, "empty file");
        return false;
    }
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        set_error(error, "file too large");
        return false;
    }
    const auto* buffer = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    int w = 0, h = 0, n = 0;
    if (!stbi_info_from_memory(buffer, length, &w, &h, &n)) {
        set_error(error, std::string("not a readable image (") + stbi_failure_reason() + ")");
        return false;
    }
    // Grey and RGB come as RGB; anything with alpha keeps it.
    const int wanted = (n == 2 || n == 4) ? 4 : 3;
    std::uint8_t* data = stbi_load_from_memory(buffer, length, &w, &h, &n, wanted);
    if (!data) {
        set_error(error, std::string("cannot decode the image (") + stbi_failure_reason() + ")");
        return false;
    }
    image->data.reset(data);
    image->width = w;
    image->height = h;
    image->channels = wanted;
    if (!apply_orientation(image, jpeg_orientation(bytes))) {
        set_error(error, "out of memory");
        return false;
    }
    return true;
}

bool load_image(const std::string& path, SourceImage* image, std::string* error) {
    std::vector<std::uint8_t> bytes;
    if (!read_file(path, &bytes, error)) return false;
    return decode_image(bytes, image, error);
}

bool write_ppm(const std::string& path, int width, int height, const std::uint8_t* rgb,
               std::string* error) {
    errno = 0;
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        set_error(error, std::strerror(errno));
        return false;
    }
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    const bool ok = std::fprintf(f.get(), "P6\n%d %d\n255\n", width, height) > 0 &&
                    std::fwrite(rgb, 1, size, f.get()) == size;
    const int write_errno = errno;
    std::FILE* raw = f.release();
    if (std::fclose(raw) != 0 || !ok) {
        set_error(error, std::strerror(ok ? errno : write_errno));
        return false;
    }
    return true;
}

}  // namespace scrtool
