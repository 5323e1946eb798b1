/*
 * One copy of the program per user session: a lock held on a file of this
 * user for the life of the process. The file sits where only this user can
 * write ($XDG_RUNTIME_DIR, else the home directory), so another user can
 * neither hold it nor take it; it is never removed and nothing is written
 * to it; the operating system releases the lock however the process ends.
 */
#ifndef GUI_INSTANCE_LOCK_H
#define GUI_INSTANCE_LOCK_H

#include <string>

/* The lock file's name in the directory instance_lock_path chooses. */
#define ZV_LOCK_NAME "zvsecurity.lock"
/* Its name in the home directory, hidden there. */
#define ZV_HOME_LOCK_NAME ".zvsecurity.lock"

enum INSTANCE_LOCK_E {
    INSTANCE_LOCK_HELD = 0,        /* this process holds the lock */
    INSTANCE_LOCK_OPEN_FAILED = 1, /* the file cannot be opened (or is a link, or no regular file) */
    INSTANCE_LOCK_BUSY = 2,        /* another process holds the lock */
    INSTANCE_LOCK_FAILED = 3,      /* the file is open but cannot be locked */
    INSTANCE_LOCK_FOREIGN = 4,     /* the file belongs to another user: not used */
};

/**
 * The lock file of this user: $XDG_RUNTIME_DIR/zvsecurity.lock when that
 * names a directory of this user that nobody else may write; else
 * ~/.zvsecurity.lock (the home directory from $HOME, or the password
 * database, on the same terms); else /tmp/zvsecurity-UID.lock.
 */
std::string instance_lock_path();

/**
 * Opens v_path, never through a symbolic link and without blocking, and
 * takes an exclusive flock on it without waiting. A missing file is
 * created with mode 0600; an existing one must be a regular file of this
 * user. The descriptor stays open while the lock is held, and is closed
 * otherwise. errno tells the cause of a failure.
 * @param v_fd receives the open descriptor when the lock is held
 */
INSTANCE_LOCK_E acquire_instance_lock(const char *v_path, int *v_fd);

#endif /* GUI_INSTANCE_LOCK_H */
