// Xvfb, the program's process and xdotool.
#include "desktop_driver.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "service_fixture.h"

namespace desktop {

namespace {

// Step of poll_until, so timeouts are kept to about this many milliseconds.
const int kPollMs = 100;

// Drops any base entry whose name extra sets, then appends extra: with PATH=/a in the base and
// extra {PATH: /b}, the child sees only PATH=/b.
std::vector<std::string> environment_with(const std::map<std::string, std::string> &extra)
{
    std::vector<std::string> env;
    for (const std::string &entry : svctest::environment_without_preload()) {
        if (extra.count(entry.substr(0, entry.find('='))) == 0)
            env.push_back(entry);
    }
    for (const auto &kv : extra)
        env.push_back(kv.first + "=" + kv.second);
    return env;
}

// fork and exec with stdin from /dev/null; out_fd (if >= 0) becomes
// standard output; keep_fd stays open in the child.
pid_t start(const std::vector<std::string> &argv, const std::vector<std::string> &env, int out_fd = -1,
            int keep_fd = -1)
{
    // The pointer arrays point into the strings of argv and env and are built in the parent before
    // fork.
    std::vector<char *> args, envp;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // In the child, stdin reads /dev/null so a started program never waits on the test's
        // terminal; stderr is left as it is.
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        if (out_fd >= 0)
            dup2(out_fd, STDOUT_FILENO);
        // Every descriptor from 3 to 1023 is closed except keep_fd, which Xvfb uses to report its
        // display number.
        for (int fd = 3; fd < 1024; fd++)
            if (fd != keep_fd)
                close(fd);
        execvpe(args[0], args.data(), envp.data());
        // Reached only when execvpe failed; 127 is the status shells give a command not found, and
        // _exit skips the atexit handlers copied from the parent.
        _exit(127);
    }
    // In the parent: the child's pid, or -1 when fork failed.
    return pid;
}

// done is checked first, so a condition that already holds returns at once; after the deadline one
// more false check returns false.
bool poll_until(int timeout_ms, const std::function<bool()> &done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return true;
}

} // namespace

// Stays 1920x1080 unless ZV_TEST_SCREEN reads as two positive numbers: "1366x768" is used, while
// "0x768" or "big" keep the default.
ScreenSize screen_size()
{
    ScreenSize size;
    const char *named = getenv("ZV_TEST_SCREEN");
    int width = 0;
    int height = 0;
    if (named != nullptr && sscanf(named, "%dx%d", &width, &height) == 2 && width > 0 && height > 0) {
        size.width = width;
        size.height = height;
    }
    return size;
}

void settle(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Xvfb::Xvfb()
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const ScreenSize size = screen_size();
    const std::string screen = std::to_string(size.width) + "x" + std::to_string(size.height) + "x24";
    pid_ = start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                 environment_with({}), -1, fds[1]);
    // The parent closes its copy of the write end, so the read below sees end of file if Xvfb
    // exits without writing.
    close(fds[1]);
    std::string number;
    char c;
    // Blocks until Xvfb writes the number it picked and a newline: "5\n" gives display ":5".
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number;
}

Xvfb::~Xvfb()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        // waitpid is retried after EINTR so the server is reaped before the destructor returns.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

Process::Process(const std::string &program, const std::vector<std::string> &args,
                 const std::map<std::string, std::string> &env)
{
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = start(argv, environment_with(env));
}

// SIGTERM first, with up to 10 s to end; only then SIGKILL, with another 10 s.
Process::~Process()
{
    if (running()) {
        kill(pid_, SIGTERM);
        wait(10000);
        if (running()) {
            kill(pid_, SIGKILL);
            wait(10000);
        }
    }
}

bool Process::running()
{
    // status_ leaves -2 only when waitpid reaps the child, and after that the cached result is
    // used instead of asking again. An exit keeps its status, a signal gives -1, and core_ is set
    // only for a signal with a core dump.
    if (status_ != -2 || pid_ <= 0)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        core_ = WIFSIGNALED(status) && WCOREDUMP(status);
        return false;
    }
    return true;
}

void Process::kill_with(int v_signal)
{
    // Does nothing when the process has already ended.
    if (running()) {
        kill(pid_, v_signal);
        wait(10000);
    }
}

int Process::wait(int timeout_ms)
{
    poll_until(timeout_ms, [this] { return !running(); });
    // Still -2 when the process runs past timeout_ms.
    return status_;
}

Weston::Weston(const std::string &runtime_dir) : runtime_dir_(runtime_dir), socket_("zvsecurity-test-wayland")
{
    // The compositor takes its size from screen_size() and logs to weston.log in runtime_dir.
    process_.reset(new Process("weston",
                               {"--backend=headless-backend.so", "--use-pixman", "--socket=" + socket_,
                                "--width=" + std::to_string(screen_size().width),
                                "--height=" + std::to_string(screen_size().height),
                                "--idle-time=0", "--debug", "--log=" + runtime_dir_ + "/weston.log"},
                               {{"XDG_RUNTIME_DIR", runtime_dir_}}));
}

bool Weston::ready()
{
    const std::string path = runtime_dir_ + "/" + socket_;
    // Stops early if Weston exits; true only when the socket file appeared and Weston still runs.
    return poll_until(30000, [&] { return access(path.c_str(), F_OK) == 0 || !process_->running(); }) &&
           process_->running();
}

std::string Weston::screenshot(const std::string &dir, int number, const std::string &name)
{
    // weston-screenshooter writes wayland-screenshot-<time>.png where it runs.
    std::string shot;
    const std::map<std::string, std::string> env = {{"WAYLAND_DISPLAY", socket_}, {"XDG_RUNTIME_DIR", runtime_dir_}};
    // The shell enters dir, passed as $0, and deletes old screenshots so ls lists only the new
    // one; a non-zero status from any step gives an empty path.
    if (svctest::run_program({"sh", "-c", "cd \"$0\" && rm -f wayland-screenshot-*.png && weston-screenshooter && "
                                          "ls wayland-screenshot-*.png",
                              dir},
                             env, &shot) != 0)
        return std::string();
    shot = shot.substr(0, shot.find('\n'));
    char prefix[16];
    // Number 3 and name "login" give dir/03-login.png.
    snprintf(prefix, sizeof(prefix), "%02d", number);
    const std::string path = dir + "/" + prefix + "-" + name + ".png";
    if (rename((dir + "/" + shot).c_str(), path.c_str()) != 0)
        return std::string();
    return path;
}

long count_colour(const std::string &png, const Colour &colour)
{
    // "  12345: (255,128,128) #FF8080 srgb(255,128,128)", one line per colour
    std::string out;
    svctest::run_program({"convert", png, "-alpha", "off", "-depth", "8", "-format", "%c", "histogram:info:-"}, {},
                         &out);
    char key[64];
    snprintf(key, sizeof(key), "(%d,%d,%d)", colour.r, colour.g, colour.b);
    // The "(r,g,b)" key is found in convert's histogram, and the count is read from the start of
    // its line, with atol skipping the leading spaces; a colour not in the picture counts 0.
    size_t at = out.find(key);
    if (at == std::string::npos)
        return 0;
    size_t line = out.rfind('\n', at);
    // The match has no newline before it on the first line, so the count then starts at offset 0.
    line = line == std::string::npos ? 0 : line + 1;
    return std::atol(out.c_str() + line);
}

Driver::Driver(const std::string &display, const std::string &dir) : display_(display), dir_(dir)
{
    // Makes dir and deletes earlier pictures so the numbered names start fresh; throws when the
    // shell command fails.
    std::string cmd = "mkdir -p '" + dir_ + "' && rm -f '" + dir_ + "'/*.png";
    if (system(cmd.c_str()) != 0)
        throw std::runtime_error("cannot make " + dir_);
}

int Driver::xdotool(const std::vector<std::string> &args, std::string *out)
{
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Returns xdotool's exit status; out, when given, receives its standard output.
    return svctest::run_program(argv, {{"DISPLAY", display_}}, out);
}

bool Driver::has_window(const std::string &title)
{
    std::string out;
    // xdotool takes --name as a regular expression, so ^ and $ keep "Login" from matching "Login
    // failed".
    return xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}, &out) == 0 && !out.empty();
}

bool Driver::wait_window(const std::string &title, Rect *where, int timeout_ms)
{
    return wait_window_of(0, title, where, timeout_ms);
}

bool Driver::wait_window_of(pid_t pid, const std::string &title, Rect *where, int timeout_ms)
{
    std::vector<std::string> search = {"search", "--all", "--onlyvisible"};
    // pid 0 leaves --pid out, so a window of any process matches; --all makes every condition
    // given necessary.
    if (pid > 0)
        search.insert(search.end(), {"--pid", std::to_string(pid)});
    search.insert(search.end(), {"--name", "^" + title + "$"});
    std::string id;
    const bool found = poll_until(timeout_ms, [&] {
        std::string out;
        if (xdotool(search, &out) != 0 || out.empty())
            return false;
        // Of several matches, the first listed id is used.
        id = out.substr(0, out.find('\n'));
        return true;
    });
    if (!found)
        return false;
    std::string geometry;
    if (xdotool({"getwindowgeometry", "--shell", id}, &geometry) != 0)
        return false;
    // --shell prints lines such as X=10, Y=20, WIDTH=800, HEIGHT=600; a missing key reads as -1.
    auto field = [&geometry](const std::string &key) {
        size_t at = geometry.find(key + "=");
        return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + key.size() + 1);
    };
    where->x = field("X");
    where->y = field("Y");
    where->width = field("WIDTH");
    where->height = field("HEIGHT");
    return where->width > 0;
}

bool Driver::focus_window(const std::string &title)
{
    std::string out;
    if (xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}, &out) != 0 || out.empty())
        return false;
    // --sync makes xdotool wait until the focus has moved.
    return xdotool({"windowfocus", "--sync", out.substr(0, out.find('\n'))}) == 0;
}

bool Driver::wait_no_window(const std::string &title, int timeout_ms)
{
    return poll_until(timeout_ms, [&] { return !has_window(title); });
}

Colour Driver::colour_at(int x, int y)
{
    std::string out;
    const std::string crop = "1x1+" + std::to_string(x) + "+" + std::to_string(y);
    // A one-pixel crop of the root window at (x, y); when its line is missing, the result keeps -1
    // in each component.
    svctest::run_program({"import", "-window", "root", "-crop", crop, "-depth", "8", "txt:-"}, {{"DISPLAY", display_}},
                         &out);
    // "0,0: (241,39,39)  #F12727  srgb(241,39,39)"
    Colour c;
    size_t at = out.find("0,0: (");
    if (at != std::string::npos)
        sscanf(out.c_str() + at + 6, "%d,%d,%d", &c.r, &c.g, &c.b);
    return c;
}

bool Driver::wait_colour(int x, int y, const Colour &colour, int timeout_ms)
{
    // Grabs the screen afresh on every poll.
    return poll_until(timeout_ms, [&] { return colour_at(x, y) == colour; });
}

void Driver::click(int x, int y)
{
    xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
}

void Driver::triple_click(int x, int y)
{
    // Three button-1 clicks 80 ms apart, after the pointer has arrived.
    xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "--repeat", "3", "--delay", "80",
             "1"});
}

std::string Driver::selected_text()
{
    std::string out;
    // Empty also when xclip exits non-zero.
    if (svctest::run_program({"xclip", "-out", "-selection", "primary"}, {{"DISPLAY", display_}}, &out) != 0)
        return std::string();
    return out;
}

void Driver::type(const std::string &text)
{
    // 60 ms between keystrokes.
    xdotool({"type", "--delay", "60", text});
}

void Driver::key(const std::string &name)
{
    xdotool({"key", name});
}

std::string Driver::screenshot(const std::string &name)
{
    char number[16];
    // shots_ counts from 1 in each Driver, so a first shot named "start" is dir/01-start.png; the
    // path is returned even when import failed.
    snprintf(number, sizeof(number), "%02d", ++shots_);
    const std::string path = dir_ + "/" + number + "-" + name + ".png";
    svctest::run_program({"import", "-window", "root", path}, {{"DISPLAY", display_}});
    return path;
}

} // namespace desktop
