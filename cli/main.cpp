/*
 * zvsecurity-cli: the secure disk from a terminal, over ssh or in a script.
 * The same disk model and disk service as the desktop program; English, or
 * Chinese under a Chinese locale.
 */
#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

#include "cli_commands.h"
#include "cli_exit.h"
#include "cli_options.h"
#include "cli_report.h"
#include "cli_text.h"
#include "secret_memory.h"

namespace {

/* Qt's messages are the model's log lines: kept off the terminal unless
 * ZVSECURITY_CLI_DEBUG is set, so that standard error holds what the user
 * is told. */
void quiet_log(QtMsgType v_type, const QMessageLogContext &, const QString &v_text)
{
    static const bool debug = qEnvironmentVariableIsSet("ZVSECURITY_CLI_DEBUG");
    if (debug || v_type == QtFatalMsg)
        fprintf(stderr, "zvsecurity-cli: %s\n", qUtf8Printable(v_text));
}

} // namespace

int main(int argc, char *argv[])
{
    /* Before a password can be read: no core file, no ptrace. */
    keep_secrets_out_of_dumps();
    qInstallMessageHandler(quiet_log);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zvsecurity-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZV_CLI_VERSION));

    // The language of messages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
    QTranslator translator;
    const QStringList languages = QLocale::system().uiLanguages();
    if (!languages.isEmpty() && QLocale(languages.first()).language() == QLocale::Chinese &&
        translator.load(QStringLiteral(":/cli/zvsecurity-cli_zh.qm")))
        app.installTranslator(&translator);

    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    CliOptions options;
    QString error;
    const bool parsed = parse_cli_options(args, &options, &error);
    CliReport report(options.command_name, options.json || args.contains(QStringLiteral("--json")), options.quiet);
    if (!parsed)
        return report.finish(CLI_EXIT_USAGE, error + QLatin1Char(' ') +
                                                 Cli::tr("zvsecurity-cli --help shows the commands and options."));
    if (options.help) {
        fputs(qUtf8Printable(cli_usage()), stdout);
        return CLI_EXIT_OK;
    }
    if (options.version) {
        printf("zvsecurity-cli %s\n", ZV_CLI_VERSION);
        return CLI_EXIT_OK;
    }
    CliCommands commands(options, report);
    return commands.run();
}
