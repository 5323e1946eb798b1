/*
 * What zvsecurity-cli tells: results on standard output, progress and
 * failures on standard error, or with --json one object on standard output
 * that holds the result, "status", "outcome" and "message".
 */
#ifndef CLI_REPORT_H
#define CLI_REPORT_H

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

/* The text with every control character but the line break written as
 * \xNN (\u{NNNN} past Latin-1): a prompt or serial number that came from a
 * disk, or a word the user typed, never drives the terminal. Every line the
 * program writes to a terminal passes through it. */
QString cli_escaped(const QString &v_text);

class CliReport
{
public:
    CliReport(const QString &v_command, bool v_json, bool v_quiet);

    bool json() const { return json_; }
    /* A field of the JSON answer. */
    void set(const QString &v_key, const QJsonValue &v_value);
    /* A line of the result on standard output (not with --json). */
    void say(const QString &v_line);
    /* A progress line on standard error (not with --quiet). */
    void progress(const QString &v_line);
    /* A line on standard error in every mode. */
    void warn(const QString &v_line);
    /**
     * Ends the answer: v_message goes to standard error when the command
     * failed, and with --json the object is written.
     * @return v_status
     */
    int finish(int v_status, const QString &v_message = QString());

private:
    bool json_;
    bool quiet_;
    QJsonObject answer_;
};

#endif /* CLI_REPORT_H */
