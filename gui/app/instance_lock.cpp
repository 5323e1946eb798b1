/*
 * The single-instance lock. The file is opened without following links and
 * without blocking, and must be a regular file of this user: where another
 * user could have put something under its name first (the /tmp fallback),
 * that is refused rather than used.
 */
#include "instance_lock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#define ZV_LOCK_OPEN_FLAGS (O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
#define ZV_LOCK_FILE_MODE 0600

/* A directory of this user that no other user may write into. */
static bool private_directory(const char *v_path)
{
    struct stat st;
    return v_path != nullptr && v_path[0] == '/' && stat(v_path, &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string instance_lock_path()
{
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (private_directory(runtime))
        return std::string(runtime) + "/" ZV_LOCK_NAME;
    const char *home = getenv("HOME");
    if (!private_directory(home)) {
        const struct passwd *user = getpwuid(geteuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (private_directory(home))
        return std::string(home) + "/" ZV_HOME_LOCK_NAME;
    return "/tmp/zvsecurity-" + std::to_string(geteuid()) + ".lock";
}

INSTANCE_LOCK_E acquire_instance_lock(const char *v_path, int *v_fd)
{
    int fd = open(v_path, ZV_LOCK_OPEN_FLAGS);
    if (fd < 0 && errno == ENOENT)
        fd = open(v_path, ZV_LOCK_OPEN_FLAGS | O_CREAT | O_EXCL, ZV_LOCK_FILE_MODE);
    if (fd < 0)
        return INSTANCE_LOCK_OPEN_FAILED;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return INSTANCE_LOCK_OPEN_FAILED;
    }
    if (st.st_uid != geteuid()) {
        close(fd);
        errno = EPERM;
        return INSTANCE_LOCK_FOREIGN;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return saved == EWOULDBLOCK ? INSTANCE_LOCK_BUSY : INSTANCE_LOCK_FAILED;
    }
    *v_fd = fd;
    return INSTANCE_LOCK_HELD;
}
