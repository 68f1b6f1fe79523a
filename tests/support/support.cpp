// SPDX-License-Identifier: GPL-3.0-or-later
#include "support.h"

#include <fcntl.h>
#include <png.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "machine/machine.h"

namespace support {

// Puts a test into a known state and reads back what the code under test left behind. Booting
// resets the machine and rewrites the environment, and the guard types take a directory, a mount
// or a working directory in their constructors and give it back in their destructors. Callbacks
// run either in this process with standard output captured or in a forked child, while whole
// programs are executed with their streams tied to files. The readers of recordings report
// malformed input as a test failure and still return a value, so callers carry on after them.
void boot(Env env) {
    machine::reset();
    setenv("VGA_CLOCK", "virtual", 1);
    setenv("VGA_DISPLAY", "none", 1);
    unsetenv("VGA_RECORD");
    unsetenv("DOS_HEAP");
    for (auto& [name, value] : env) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
}

void MachineTest::TearDown() { machine::reset(); }

SmallFilesystem::SmallFilesystem(std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

// This body runs before dir_ is destroyed, so the tmpfs is detached before TempDir removes the
// directory. MNT_DETACH lets the unmount succeed even while files on it are still open.
SmallFilesystem::~SmallFilesystem() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

int as_unprivileged(const std::function<int()>& body) {
    // Flushes all buffered output first, since the child would inherit a copy of it and write it a
    // second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            // The groups must change before the user: once setuid has given up root, setgroups and
            // setgid would be refused.
            if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                ::setuid(nobody->pw_uid) != 0)
                ::_exit(126);
        }
        const int answer = body();
        // _exit skips the destructors and exit handlers the child inherited, but also stdio's own
        // flush, hence this explicit one.
        std::fflush(nullptr);
        ::_exit(answer);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vgatest.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

InTempDir::InTempDir() : previous_(std::filesystem::current_path().string()) {
    std::filesystem::current_path(path());
}

// Goes back before the base destructor removes the directory. The error code overload keeps a
// vanished previous_ from throwing out of a destructor.
InTempDir::~InTempDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
}

std::string capture_stdout(const std::function<void()>& body) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    body();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// dup2 works on the descriptor, so direct writes to 1 are redirected as well as stdio; the flush
// sends earlier text to the old target.
void console_to_stderr() {
    std::fflush(stdout);
    dup2(2, 1);
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<IndexLine> read_index(const std::string& dir) {
    std::ifstream in(dir + "/frames.tsv");
    std::string line;
    std::vector<IndexLine> out;
    if (!std::getline(in, line) || line != "frame\trefresh\tms\tfile") {
        ADD_FAILURE() << "frames.tsv header missing or wrong: " << line;
        return out;
    }
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        IndexLine l{};
        fields >> l.frame >> l.refresh >> l.ms >> l.file;
        // A line that does not parse is reported yet kept, so the result still has one entry per
        // line after the header.
        if (!fields) ADD_FAILURE() << "bad index line: " << line;
        out.push_back(l);
    }
    return out;
}

Png read_png(const std::string& path) {
    Png out;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) {
        ADD_FAILURE() << "cannot open " << path;
        return out;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handlers given, libpng reports errors by jumping back here. f was made before
    // this point and still closes the file, and a fresh Png is returned because out may be half
    // filled.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        ADD_FAILURE() << "bad PNG " << path;
        return Png{};
    }
    png_init_io(png, f.get());
    png_read_info(png, info);
    out.width = static_cast<int>(png_get_image_width(png, info));
    out.height = static_cast<int>(png_get_image_height(png, info));
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE || png_get_bit_depth(png, info) != 8) {
        png_destroy_read_struct(&png, &info, nullptr);
        ADD_FAILURE() << path << " is not 8-bit indexed";
        return Png{};
    }
    png_colorp plte = nullptr;
    int entries = 0;
    png_get_PLTE(png, info, &plte, &entries);
    for (int i = 0; i < entries; ++i) out.palette.push_back({plte[i].red, plte[i].green, plte[i].blue});
    png_uint_32 px = 0, py = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &px, &py, &unit)) {
        out.has_phys = true;
        out.phys_x = px;
        out.phys_y = py;
    }
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    for (int y = 0; y < out.height; ++y)
        png_read_row(png, out.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width),
                     nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

Run run(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
        const std::vector<std::string>& env, const std::string& input) {
    TempDir io;
    // Files rather than pipes take the output, so a program that prints a lot cannot block on a
    // full pipe while the parent sits in waitpid.
    const std::string out_path = io / "out", err_path = io / "err", in_path = io / "in";
    if (!input.empty()) write_file(in_path, std::vector<std::uint8_t>(input.begin(), input.end()));
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(input.empty() ? "/dev/null" : in_path.c_str(), O_RDONLY);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Comes before execv, so a relative exe is looked up from cwd. This child exits with 126
        // when the folder cannot be entered and with 127 when the program cannot be started.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        for (const std::string& e : env) {
            // Splits at the first '=' so that values may contain more of them: "A=b=c" sets A to
            // "b=c", and "A=" sets it to an empty string.
            const auto eq = e.find('=');
            if (eq == std::string::npos)
                unsetenv(e.c_str());
            else
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    Run r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    auto text = [](const std::string& path) {
        const auto b = read_file(path);
        return std::string(b.begin(), b.end());
    };
    r.out = text(out_path);
    r.err = text(err_path);
    return r;
}

}  // namespace support
