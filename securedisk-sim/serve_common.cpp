// The tool's kernel front ends' shared helpers (see serve_common.h).
#include "serve_common.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "enumeration.h"
#include "sim_util.h"

namespace zvsim {

namespace {
// Shared by the signal handler, stop_requested and request_stop; it is atomic so that a store made
// in the handler is seen by the thread that polls it.
std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop.store(true); }
}  // namespace

void write_attribute(const std::string &path, const std::string &text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw_errno("cannot open " + path);
    // errno is saved before close because close may overwrite it; a short write that returns a
    // non-negative count is reported as EIO instead.
    ssize_t n = ::write(fd, text.data(), text.size());
    int err = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(text.size())) {
        errno = n < 0 ? err : EIO;
        throw_errno("cannot write '" + text + "' to " + path);
    }
}

bool path_exists(const std::string &path) {
    struct stat st;
    // lstat does not follow links, so a dangling symlink still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

void make_dir(const std::string &path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) throw_errno("cannot make " + path);
}

// Only ASCII A to Z are changed; every other byte, including UTF-8 bytes, passes through
// unchanged.
std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

DiskState plug_in_for_serving(std::string *dir, const char *way) {
    char real[PATH_MAX];
    // The caller's string is replaced with the canonical path, so later DiskDir objects built from
    // it name the same directory.
    if (!::realpath(dir->c_str(), real)) throw_errno("cannot find " + *dir);
    *dir = real;
    DiskDir d(real);
    // The lock is held from load_state to save_state, so the catch-up, the arrival and the save
    // form one update of the state.
    DirLock lock(d);
    DiskState s = load_state(d);
    if (s.kind != DiskKind::Secure) throw SimError(std::string("only the secure disk is served ") + way, EINVAL);
    if (s.mode != BackingMode::Image)
        throw SimError("a served disk is made with --backing image (the kernel makes its nodes)", EINVAL);
    catch_up(d, s, false);
    if (!s.present) arrive(d, s, false);
    save_state(d, s);
    return s;
}

PresentedImage::~PresentedImage() {
    if (fd_ >= 0) ::close(fd_);
}

int PresentedImage::fd_for(const DiskDir &d, const DiskState &s) {
    // The open descriptor is reused while the generation is unchanged. A new generation closes it
    // and reopens, because the presented area's image may be a different file.
    if (fd_ >= 0 && generation_ == s.generation) return fd_;
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(d.image(s.presented_area()).c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) throw_errno("cannot open " + d.image(s.presented_area()));
    generation_ = s.generation;
    return fd_;
}

void install_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;   // no SA_RESTART: blocking calls return at once
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

bool stop_requested() { return g_stop.load(); }
void request_stop() { g_stop.store(true); }

}  // namespace zvsim
