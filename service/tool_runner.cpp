/*
 * Starting the partitioning and file-system tools. A tool's output is read
 * to its end, so a tool that prints more than the service keeps is never
 * stopped mid-way by a closed pipe.
 */
#include "tool_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

extern char **environ;

static long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* The limit the service's environment sets for every tool, or 0. Only
 * whoever starts the service sets it; a caller cannot. */
static int environment_limit_s()
{
    static const int s_limit = [] {
        const char *text = getenv("ZVSECURITY_TOOL_LIMIT_S");
        return text != NULL ? atoi(text) : 0;
    }();
    return s_limit;
}

/* Where a tool is taken from: the first of the system's directories that
 * holds it (after the directory the service's environment names in
 * ZVSECURITY_TOOL_DIR, for stand-ins in tests), by absolute path; "" when
 * none does. */
static std::string tool_path(const char *v_name)
{
    const char *const dirs[] = {getenv("ZVSECURITY_TOOL_DIR"), "/usr/sbin", "/usr/bin", "/sbin", "/bin"};
    for (const char *dir : dirs) {
        if (dir == NULL || dir[0] != '/')
            continue;
        const std::string path = std::string(dir) + "/" + v_name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return std::string();
}

int run_tool(const char *const v_argv[], int v_limit_s, tool_result *v_result)
{
    const std::string path = tool_path(v_argv[0]);
    if (path.empty())
        return ENOENT;
    if (environment_limit_s() > 0 && environment_limit_s() < v_limit_s)
        v_limit_s = environment_limit_s();
    memset(v_result, 0, sizeof(*v_result));
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return errno;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t pid;
    int error = posix_spawn(&pid, path.c_str(), &actions, NULL, const_cast<char *const *>(v_argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (error != 0) {
        close(out[0]);
        return error;
    }

    /* The output is read until the tool closes it or its time is up; a
     * tool's own children may keep the pipe open past its end, so the
     * limit holds for them too. */
    const long long deadline = now_ms() + (long long)v_limit_s * 1000;
    size_t kept = 0;
    char chunk[4096];
    for (;;) {
        const long long left = deadline - now_ms();
        struct pollfd ready = {out[0], POLLIN, 0};
        const int polled = left > 0 ? poll(&ready, 1, (int)left) : 0;
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0) {
            kill(pid, SIGKILL);
            v_result->timed_out = true;
            break;
        }
        ssize_t n = read(out[0], chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size_t take = (size_t)n < TOOL_OUTPUT_KEPT - kept ? (size_t)n : TOOL_OUTPUT_KEPT - kept;
        memcpy(v_result->output + kept, chunk, take);
        kept += take;
    }
    close(out[0]);

    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            v_result->exit_status = -1;
            return 0;
        }
    }
    v_result->exit_status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return 0;
}
