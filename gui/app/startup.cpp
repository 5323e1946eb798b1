/*
 * Start-up inputs.
 */
#include "startup.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "screen_size.h"

bool drive_argument(int argc, char **argv, QString *v_drive)
{
    // Only exactly one non-empty argument names a disk. Otherwise *v_drive is left untouched and
    // false is returned.
    if (argc != 2 || argv[1] == nullptr || argv[1][0] == '\0')
        return false;
    *v_drive = QString::fromLocal8Bit(argv[1]);
    return true;
}

QPixmap splash_picture(const QPixmap &v_picture, const QSize &v_screen)
{
    return v_picture.scaled(window_size_for(v_screen), Qt::KeepAspectRatio, Qt::FastTransformation);
}

QString lock_file_message(const char *v_path, const QString &v_reason)
{
    return QCoreApplication::translate("main",
                                       "The program cannot use its lock file %1 (%2). Please ask the administrator "
                                       "to remove the file, then start the program again.")
        .arg(QString::fromLocal8Bit(v_path), v_reason);
}

QTranslator *install_qt_chinese(QCoreApplication *v_app, QString *v_path)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // QLibraryInfo::path replaces location in Qt 6; both give the same directory.
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#else
    const QString directory = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
#endif
    *v_path = directory + QStringLiteral("/qtbase_zh_CN.qm");
    // Parented to v_app, a loaded translator lives as long as the application. One that fails to
    // load is deleted at once and never installed, and *v_path still names the file tried.
    QTranslator *translator = new QTranslator(v_app);
    if (!translator->load(*v_path)) {
        delete translator;
        return nullptr;
    }
    v_app->installTranslator(translator);
    return translator;
}
