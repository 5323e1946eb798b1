/*
 * The answer of one run of zvsecurity-cli.
 */
#include "cli_report.h"

#include <QJsonDocument>

#include <cstdio>

#include "cli_exit.h"

// Maps an exit status to the word written as "outcome" in the JSON answer; any status without a
// case here yields "unknown".
const char *cli_outcome_name(int v_status)
{
    switch (v_status) {
    case CLI_EXIT_OK:
        return "ok";
    case CLI_EXIT_WRONG_PASSWORD:
        return "wrong-password";
    case CLI_EXIT_USAGE:
        return "usage";
    case CLI_EXIT_NOT_AUTHORIZED:
        return "not-authorized";
    case CLI_EXIT_NO_DISK:
        return "no-disk";
    case CLI_EXIT_SEVERAL_DISKS:
        return "several-disks";
    case CLI_EXIT_DISK_UNREACHABLE:
        return "disk-unreachable";
    case CLI_EXIT_SERVICE_UNREACHABLE:
        return "service-unreachable";
    case CLI_EXIT_SETUP_FAILED:
        return "setup-failed";
    case CLI_EXIT_DECLINED:
        return "declined";
    default:
        return "unknown";
    }
}

QString cli_escaped(const QString &v_text)
{
    QString out;
    out.reserve(v_text.size());
    for (const QChar c : v_text) {
        const ushort code = c.unicode();
        const bool control = (code < 0x20 && code != '\n') || (code >= 0x7F && code < 0xA0) ||
                             c.category() == QChar::Other_Format || code == 0x2028 || code == 0x2029;
        if (!control)
            out += c;
        else if (code < 0x100)
            out += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u{%1}").arg(code, 4, 16, QLatin1Char('0'));
    }
    return out;
}

namespace {

// Each line is escaped, encoded as UTF-8 and flushed at once, so lines on standard output and
// standard error keep the order they were written in when both reach one terminal.
void put_line(FILE *v_stream, const QString &v_line)
{
    const QByteArray bytes = cli_escaped(v_line).toUtf8();
    fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), v_stream);
    fputc('\n', v_stream);
    fflush(v_stream);
}

} // namespace

// The command's name is the first field of the answer; finish adds status, outcome and message
// after whatever set stored.
CliReport::CliReport(const QString &v_command, bool v_json, bool v_quiet) : json_(v_json), quiet_(v_quiet)
{
    answer_.insert(QStringLiteral("command"), v_command);
}

void CliReport::set(const QString &v_key, const QJsonValue &v_value)
{
    answer_.insert(v_key, v_value);
}

void CliReport::say(const QString &v_line)
{
    if (!json_)
        put_line(stdout, v_line);
}

void CliReport::progress(const QString &v_line)
{
    if (!quiet_)
        put_line(stderr, v_line);
}

void CliReport::warn(const QString &v_line)
{
    put_line(stderr, v_line);
}

int CliReport::finish(int v_status, const QString &v_message)
{
    // A failure's message always reaches standard error. On success the message goes through say,
    // so with --json it appears only inside the object.
    if (!v_message.isEmpty() && v_status != CLI_EXIT_OK)
        put_line(stderr, v_message);
    else if (!v_message.isEmpty())
        say(v_message);
    if (json_) {
        answer_.insert(QStringLiteral("status"), v_status);
        answer_.insert(QStringLiteral("outcome"), QString::fromLatin1(cli_outcome_name(v_status)));
        answer_.insert(QStringLiteral("message"), v_message);
        // Compact output keeps the whole object on one line, which put_line ends with a line feed.
        put_line(stdout, QString::fromUtf8(QJsonDocument(answer_).toJson(QJsonDocument::Compact)));
    }
    return v_status;
}
