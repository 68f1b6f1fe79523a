// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

// Starts programs, waits for them and collects their output. Process::exec forks and execs with a
// chosen environment and descriptors, and wait, signal and end then act on the child until its
// status has been collected. run puts this together: output goes to two Capture files, input comes
// from a temporary file, and a child that outlasts its timeout is killed. The other run overload
// and command both go through it.
extern char** environ;

namespace support {

namespace {

// The environment the child gets: ours with `changes` applied.
std::vector<std::string> child_environment(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string& c : changes) {
        const std::string name = c.substr(0, c.find('='));
        // The "=" is part of the comparison, so changing PATH leaves a variable such as PATH2
        // alone. Removing first also means that the last change to a name wins.
        std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
        if (c.find('=') != std::string::npos) env.push_back(c);
    }
    return env;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

}  // namespace

// Between fork and exec only what is async-signal-safe: the parent may have
// threads, and one of them may hold the allocator's lock.
Process Process::exec(const std::vector<std::string>& argv, const Options& o) {
    // These arrays hold pointers into argv and env, so both must stay alive and unchanged until
    // exec.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> env = child_environment(o.env);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // The child's descriptors, copied out of the way before they are put in place.
    constexpr int kCopies = 64;
    std::vector<int> fds = {o.in, o.out, o.err};
    fds.insert(fds.end(), o.more.begin(), o.more.end());
    if (fds.size() > static_cast<std::size_t>(kCopies)) throw std::invalid_argument("too many descriptors");
    // Sized before the fork, since the child must not allocate.
    std::vector<int> copies(fds.size());
    std::fflush(nullptr);
    Process p;
    p.pid_ = fork();
    if (p.pid_ == 0) {
        // Makes the child a session leader without a terminal, which TIOCSCTTY needs to attach
        // one.
        setsid();
        if (o.controlling_tty >= 0) ioctl(o.controlling_tty, TIOCSCTTY, 0);
        const int null_fd = ::open("/dev/null", O_RDWR);
        const int count = static_cast<int>(fds.size());
        // Copies land at 64 or above, clear of the targets 0..63. Without this step, in = 5 and
        // out = 0 would go wrong: placing 5 on 0 would overwrite the source for out.
        for (int i = 0; i < count; ++i) copies[i] = fcntl(fds[i] >= 0 ? fds[i] : null_fd, F_DUPFD, kCopies);
        for (int i = 0; i < count; ++i) dup2(copies[i], i);
        // Nothing else of the parent's stays open (a pty master, a pipe's far end).
        for (int fd = count; fd < 1024; ++fd) ::close(fd);
        // Signals as a fresh process has them.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Ignored signals stay ignored across exec, and so does the blocked mask, so both are
        // reset beforehand.
        for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGQUIT}) ::signal(sig, SIG_DFL);
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
        execvpe(args[0], args.data(), envp.data());
        // Reached only if exec failed; the parent sees it as an ordinary exit status of 127,
        // against 126 for a folder that could not be entered.
        _exit(127);
    }
    // If the call fails, the -1 leaves pidfd_ empty and wait() falls back to sleeping between
    // checks.
    if (p.pid_ > 0) p.pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, p.pid_, 0)));
    return p;
}

Process::Process(Process&& o) noexcept
    : pid_(o.pid_), pidfd_(std::move(o.pidfd_)), status_(o.status_), cpu_seconds_(o.cpu_seconds_) {
    // Leaves the source without a child, so its destructor does not kill the one just taken over.
    o.pid_ = -1;
}

Process& Process::operator=(Process&& o) noexcept {
    if (this != &o) {
        // The child held so far is killed and reaped before its pid is overwritten.
        end();
        pid_ = o.pid_;
        pidfd_ = std::move(o.pidfd_);
        status_ = o.status_;
        cpu_seconds_ = o.cpu_seconds_;
        o.pid_ = -1;
    }
    return *this;
}

Process::~Process() { end(); }

void Process::end() {
    // A set status_ means the child has been reaped, and its pid may belong to another process by
    // now, so it must not be signalled.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        int st = 0;
        waitpid(pid_, &st, 0);
    }
    pid_ = -1;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    // The status can be collected from the kernel only once, so later calls return the stored one.
    if (status_ || pid_ <= 0) return status_;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        rusage ru{};
        // Returns 0 while the child runs. wait4 is used because it also delivers the child's CPU
        // times.
        const pid_t r = wait4(pid_, &st, WNOHANG, &ru);
        if (r == pid_) {
            status_ = st;
            cpu_seconds_ = seconds(ru.ru_utime) + seconds(ru.ru_stime);
            return status_;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Tested after the check above, so a zero timeout still looks at the child once.
        if (left <= 0ms) return std::nullopt;
        // The pidfd turns readable when the child ends; without one, a short sleep.
        if (pidfd_) {
            pollfd p{pidfd_.get(), POLLIN, 0};
            // The cast to milliseconds rounds down, so one is added: with 2.7 ms left it polls for
            // 3. The cap of 1000 keeps long timeouts within an int.
            poll(&p, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count() + 1, 1000)));
        } else {
            usleep(5000);
        }
    }
}

void Process::signal(int sig) const {
    if (pid_ > 0 && !status_) kill(pid_, sig);
}

std::string describe_status(std::optional<int> status) {
    if (!status) return "still running";
    if (WIFEXITED(*status)) return "exit " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status)) return std::string("signal ") + strsignal(WTERMSIG(*status));
    return "status " + std::to_string(*status);
}

int exit_code(std::optional<int> status) { return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1; }

// ---------------------------------------------------------------------------

Capture::Capture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vgacapture.XXXXXX").string();
    fd_.reset(mkstemp(pattern.data()));
    path_ = pattern;
}

Capture::~Capture() {
    fd_.reset();
    ::unlink(path_.c_str());
}

// Reads through a new open of the path, so the offset at which the child is writing does not move.
std::string Capture::text() const { return read_text(path_); }

std::size_t Capture::count(const std::string& what) const {
    const std::string e = text();
    std::size_t n = 0;
    // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (auto at = e.find(what); at != std::string::npos; at = e.find(what, at + 1)) ++n;
    return n;
}

bool Capture::wait_for(const std::string& what, std::size_t times, std::chrono::milliseconds timeout) const {
    return eventually([&] { return count(what) >= times; }, timeout);
}

// ---------------------------------------------------------------------------

Run run(const std::vector<std::string>& argv, const RunOptions& options) {
    Run r;
    Capture out, err;
    TempDir io;
    Fd in;
    // With no input the descriptor stays -1, which exec turns into /dev/null.
    if (!options.input.empty()) {
        write_file(io / "in", std::vector<std::uint8_t>(options.input.begin(), options.input.end()));
        in.reset(::open((io / "in").c_str(), O_RDONLY | O_CLOEXEC));
    }
    Options o;
    o.env = options.env;
    o.cwd = options.cwd;
    o.in = in.get();
    o.out = out.fd();
    o.err = err.fd();
    const auto start = std::chrono::steady_clock::now();
    Process p = Process::exec(argv, o);
    if (p.pid() < 0) {
        r.err = std::string("fork: ") + std::strerror(errno);
        return r;
    }
    std::optional<int> status = p.wait(options.timeout);
    if (!status) {
        r.timed_out = true;
        p.signal(SIGKILL);
        // Reaps the killed child, which also fills in its CPU time and status for the result.
        status = p.wait(std::chrono::hours(1));
    }
    r.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu_seconds = p.cpu_seconds();
    // A child ended by SIGKILL (9) gives 137, as a shell would report it.
    if (status) r.status = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    r.out = out.text();
    r.err = err.text();
    return r;
}

Run run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
        const std::vector<std::string>& env) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, in(cwd, env));
}

RunOptions in(const std::string& cwd, std::vector<std::string> env) {
    RunOptions o;
    o.env = std::move(env);
    o.cwd = cwd;
    return o;
}

Run command(const std::string& shell_command) { return run({"/bin/sh", "-c", shell_command}); }

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // A single quote cannot stand inside single quotes, so the string is closed, an escaped
        // quote added and the string reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tested before the deadline, so pred runs at least once even with a zero timeout.
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace support
