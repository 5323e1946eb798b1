/*
 * Reading passwords and answers. The terminal is /dev/tty itself, not
 * standard input, so that a password from a descriptor and a question on
 * the terminal can be used together.
 */
#include "terminal_input.h"

#include <QString>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "cli_report.h"

namespace {

/* Decodes v_bytes as UTF-8; false when they are not valid UTF-8 or hold a
 * zero byte (which would end the password early on its way to the disk). */
bool decode_utf8(const QByteArray &v_bytes, QString *v_text)
{
    if (v_bytes.contains('\0'))
        return false;
    /* fromUtf8 replaces what is not UTF-8 (a bad or cut-off sequence, an
     * overlong form, an encoded surrogate) with U+FFFD, so only valid
     * UTF-8 comes back unchanged. */
    const QString text = QString::fromUtf8(v_bytes);
    if (text.toUtf8() != v_bytes)
        return false;
    *v_text = text;
    return true;
}

int read_line(int v_fd, QByteArray *v_line)
{
    v_line->clear();
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(v_fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return INPUT_READ_FAILED;
        if (n == 0)
            break;
        any = true;
        if (c == '\n')
            break;
        if (v_line->size() >= INPUT_MAX_LINE) {
            forget_secret(v_line);
            return INPUT_TOO_LONG;
        }
        v_line->append(c);
    }
    if (v_line->endsWith('\r'))
        v_line->chop(1);
    if (!any)
        return INPUT_EMPTY;
    return INPUT_OK;
}

void write_all(int v_fd, const QByteArray &v_bytes)
{
    const char *at = v_bytes.constData();
    size_t left = static_cast<size_t>(v_bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(v_fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        at += n;
        left -= static_cast<size_t>(n);
    }
}

/* The terminal's settings while a password is typed without echo: an
 * interrupt puts them back before the signal ends the program. */
int echo_fd = -1;
struct termios echo_saved;
struct sigaction old_int, old_term, old_hup;

void restore_echo(int v_signal)
{
    if (echo_fd >= 0)
        tcsetattr(echo_fd, TCSAFLUSH, &echo_saved);
    signal(v_signal, SIG_DFL);
    raise(v_signal);
}

void catch_interrupts(int v_fd, const struct termios &v_saved)
{
    echo_saved = v_saved;
    echo_fd = v_fd;
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = restore_echo;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int);
    sigaction(SIGTERM, &action, &old_term);
    sigaction(SIGHUP, &action, &old_hup);
}

void release_interrupts()
{
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGHUP, &old_hup, nullptr);
    echo_fd = -1;
}

} // namespace

int read_line_from_fd(int v_fd, QByteArray *v_line, QString *v_text)
{
    const int status = read_line(v_fd, v_line);
    if (status != INPUT_OK)
        return status;
    if (!decode_utf8(*v_line, v_text)) {
        forget_secret(v_line);
        return INPUT_NOT_UTF8;
    }
    return INPUT_OK;
}

bool terminal_available()
{
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

int ask_terminal(const QString &v_question, bool v_secret, QString *v_text)
{
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return INPUT_NO_TERMINAL;
    struct termios saved;
    bool restore = false;
    if (v_secret && tcgetattr(fd, &saved) == 0) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        catch_interrupts(fd, saved);
        restore = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
        if (!restore)
            release_interrupts();
    }
    // Asked once the echo is off: what is typed after the question is
    // never shown.
    write_all(fd, cli_escaped(v_question).toUtf8());
    QByteArray line;
    const int status = read_line_from_fd(fd, &line, v_text);
    forget_secret(&line);
    if (restore) {
        tcsetattr(fd, TCSAFLUSH, &saved);
        release_interrupts();
    }
    ::close(fd);
    return status;
}

