/*
 * The set-password page. The entered secrets are checked here and handed
 * to the set-up thread; they never reach the log.
 */
#include "setpassword.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>

#include "app_codes.h"
#include "app_font.h"
#include "formatthread.h"
#include "inputpassword.h"
#include "messagedialog.h"
#include "page_index.h"
#include "screen_size.h"
#include "zvsecurity_disk.h"

setpassword *setpassword::GetInstance(QWidget *parent)
{
    // A function-local static: the page is built on the first call only, and later calls ignore
    // their parent and return that same page.
    static setpassword *handle = new setpassword(parent);
    return handle;
}

setpassword::setpassword(QWidget *parent)
    : QWidget(parent), ui(new Ui_setpassword), cancel_allowed(false), password_set(false), format_thread(nullptr)
{
    setAttribute(Qt::WA_StyledBackground);
    ui->setupUi(this);
    // Created without a parent, so the destructor deletes it by hand.
    format_thread = new FormatThread();

    ui->input_new_password_line_edit->setEchoMode(QLineEdit::Password);
    // Input methods are switched off for both password fields, as for the two echo modes set just
    // before.
    ui->input_new_password_line_edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    ui->input_new_password_line_edit_again->setEchoMode(QLineEdit::Password);
    ui->input_new_password_line_edit_again->setAttribute(Qt::WA_InputMethodEnabled, false);
    /* The rooms of the rules both programs check (password_rule.h). */
    ui->input_new_password_line_edit->setMaxLength(ZV_PASSWORD_MAX_CHARS);
    ui->input_new_password_line_edit_again->setMaxLength(ZV_PASSWORD_MAX_CHARS);
    ui->password_prompt_line_edit->setMaxLength(ZV_PROMPT_MAX_CHARS);

    // The width comes from the primary screen; the height is fixed.
    resize(page_width(), ZV_PAGE_HEIGHT);

    // The progress panel gets its text now, but control_hide(true) below keeps it hidden until a
    // set-up starts.
    show_progress(tr("The USB driver is in the process of resetting"));
    ui->lineEdit_warning->setReadOnly(true);

    // One action serves both password fields; parented to the page, it lives as long as the page.
    QAction *password_icon = new QAction(QIcon(QStringLiteral(":/image/image/lineedit_password.png")), QString(), this);
    ui->input_new_password_line_edit->addAction(password_icon, QLineEdit::LeadingPosition);
    ui->input_new_password_line_edit_again->addAction(password_icon, QLineEdit::LeadingPosition);
    QAction *blank_icon = new QAction(QIcon(QStringLiteral(":/image/image/lineedit_password_null.png")), QString(), this);
    ui->password_prompt_line_edit->addAction(blank_icon, QLineEdit::LeadingPosition);

    control_hide(true);

    // These connections are resolved by name at run time. The thread object is created on this
    // page's thread and emits from its worker thread, so the slots are queued and run on the
    // page's thread.
    connect(format_thread, SIGNAL(resultReady(int)), this, SLOT(format_slot(int)));
    connect(format_thread, SIGNAL(stepStarted(int, int)), this, SLOT(format_step_slot(int, int)));

    const QFont font = page_font();
    ui->cancel_push_button->setFont(font);
    ui->ok_push_button->setFont(font);
    ui->lineEdit_warning->setFont(font);
    ui->input_new_password_line_edit->setFont(font);
    ui->input_new_password_line_edit_again->setFont(font);
    ui->password_prompt_line_edit->setFont(font);
    ui->label->setFont(font);
    ui->label_4->setFont(font);

    // The placeholder text doubles as tool tip and accessible name, so a field keeps its name once
    // typed text hides the placeholder.
    ui->input_new_password_line_edit->setToolTip(ui->input_new_password_line_edit->placeholderText());
    ui->input_new_password_line_edit_again->setToolTip(ui->input_new_password_line_edit_again->placeholderText());
    ui->password_prompt_line_edit->setToolTip(ui->password_prompt_line_edit->placeholderText());
    ui->input_new_password_line_edit->setAccessibleName(ui->input_new_password_line_edit->placeholderText());
    ui->input_new_password_line_edit_again->setAccessibleName(
        ui->input_new_password_line_edit_again->placeholderText());
    ui->password_prompt_line_edit->setAccessibleName(ui->password_prompt_line_edit->placeholderText());
    ui->lineEdit_warning->setAccessibleName(tr("Progress of the set-up"));
    ui->progress_bar->setAccessibleName(tr("Progress of the set-up"));
    ui->input_new_password_line_edit->setFocus();
}

QString setpassword::step_text(int step, int attempt)
{
    switch (step) {
    case FORMAT_STEP_PROMPT:
        return tr("Writing the prompt...");
    case FORMAT_STEP_PASSWORD:
        return tr("Setting the password...");
    case FORMAT_STEP_UNLOCK:
        return tr("Unlocking the disk...");
    case FORMAT_STEP_WAIT_DISK:
        // Only an attempt above 1 counts as the wait that follows formatting.
        return attempt > 1 ? tr("Waiting for the formatted disk...") : tr("Waiting for the disk...");
    case FORMAT_STEP_FORMAT:
        return tr("Formatting the disk...");
    case FORMAT_STEP_UNLOCK_AGAIN:
        return tr("Unlocking once more...");
    default:
        // An unknown step yields an empty text, so format_step_slot leaves the panel showing what
        // it said before.
        return QString();
    }
}

void setpassword::show_progress(const QString &step)
{
    ui->lineEdit_warning->clear();
    // The empty lines at the top push the warning lower in the panel.
    ui->lineEdit_warning->appendPlainText(QStringLiteral("\n \n \n"));
    ui->lineEdit_warning->appendPlainText(tr("Please do not pull out the USB driver \n"));
    ui->lineEdit_warning->appendPlainText(step);
}

void setpassword::format_step_slot(int step, int attempt)
{
    qDebug("set-up step %d, attempt %d", step, attempt);
    // Every reported step other than the password step marks password_set, and format_slot relies
    // on it to tell the user that the disk keeps the new password.
    if (step != FORMAT_STEP_PASSWORD)
        password_set = true;
    const QString text = step_text(step, attempt);
    if (!text.isEmpty())
        show_progress(text);
}

setpassword::~setpassword()
{
    /* A set-up still running keeps its thread object: destroying a running
     * thread would abort the process in the middle of the disk's set-up. */
    if (!format_thread->isRunning())
        delete format_thread;
    delete ui;
}

void setpassword::display()
{
    // The prompt field is not cleared.
    ui->input_new_password_line_edit->clear();
    ui->input_new_password_line_edit_again->clear();
    show();
    ui->input_new_password_line_edit->setFocus();
}

void setpassword::active_cancel(bool allowed)
{
    cancel_allowed = allowed;
    // cancel_allowed also decides whether control_push_button may re-enable this button later.
    ui->cancel_push_button->setEnabled(allowed);
}

void setpassword::control_push_button(bool enable)
{
    ui->ok_push_button->setEnabled(enable);
    // While cancel is not allowed, the back button stays disabled whatever enable says.
    if (cancel_allowed)
        ui->cancel_push_button->setEnabled(enable);
}

void setpassword::control_hide(bool inputs)
{
    ui->input_new_password_line_edit->setVisible(inputs);
    ui->input_new_password_line_edit_again->setVisible(inputs);
    ui->password_prompt_line_edit->setVisible(inputs);
    ui->lineEdit_warning->setVisible(!inputs);
    ui->progress_bar->setVisible(!inputs);
}

void setpassword::formating(bool busy)
{
    ui->input_new_password_line_edit->setEnabled(!busy);
    ui->input_new_password_line_edit_again->setEnabled(!busy);
    ui->password_prompt_line_edit->setEnabled(!busy);
    // Busy hides the fields and shows the progress panel; idle does the reverse.
    control_hide(!busy);
}

bool setpassword::setup_running() const
{
    return format_thread->isRunning();
}

void setpassword::on_ok_push_button_clicked()
{
    // Both buttons are disabled at once, so a second click cannot start a second run. They come
    // back only on the failure path below.
    control_push_button(false);
    const QString password = ui->input_new_password_line_edit->text();
    const QString again = ui->input_new_password_line_edit_again->text();
    const QString prompt = ui->password_prompt_line_edit->text();
    // The secrets go to the thread before the checks. Every check that fails ends at forget_param
    // below, so nothing is kept from a refused entry.
    format_thread->set_param(FormatThreadParam{password, prompt});

    const QString title = tr("ZV Security");
    const QString ok = tr("ok");
    // The catalogue is checked first because, without it, no command can be built and nothing
    // reaches the disk.
    if (!ZVSecurityDisk::catalogue_readable()) {
        qCritical("the command catalogue cannot be read: nothing sent.");
        messagebox_critical(this, title,
                            tr("The command catalogue %1 cannot be read: the program is not installed completely. "
                               "Nothing was sent to the disk. Please reinstall the program.")
                                .arg(ZVSecurityDisk::catalogue_file()),
                            ok, QString());
    } else if (!IsMatchRegX(password)) {
        // The logs carry no password text, only the verdict.
        qDebug("match reg password: the password does not follow the rule.");
        messagebox_warning(this, title,
                           tr("Invalid password. Passwords must contain  letters and numbers, and must be between 8 "
                              "and 16 bits."),
                           ok, QString());
    } else if (!ZVSecurityDisk::password_fits(password)) {
        /* The disk keeps the password's bytes: no shorter password may be
         * stored in its place. */
        const int field = ZVSecurityDisk::password_field_length();
        // Only the byte count is logged. UTF-8 can exceed the character rule: fifteen ASCII
        // characters plus one é make 17 bytes.
        qDebug("password refused: %d bytes do not fit the disk's %d.", int(password.toUtf8().size()), field);
        messagebox_warning(this, title,
                           tr("The password is too long for the disk: it keeps at most %1 bytes, and a "
                              "character outside A-Z, a-z and 0-9 takes two to four of them. Please choose a "
                              "shorter password.")
                               .arg(field),
                           ok, QString());
    } else if (again != password) {
        qDebug("not match: the confirmation differs from the password.");
        messagebox_warning(this, title, tr("The password is not the same twice."), ok, QString());
    } else if (!prompt_follows_rule(prompt)) {
        messagebox_warning(this, title,
                           tr("The password prompt may hold at most %1 characters, and no control characters.")
                               .arg(ZV_PROMPT_MAX_CHARS),
                           ok, QString());
    } else if (prompt.contains(password, Qt::CaseSensitive)) {
        // The match is case-sensitive, so a prompt that holds the password in a different letter
        // case passes.
        messagebox_warning(this, title, tr("The password prompt contains the password."), ok, QString());
    } else {
        // The fields are hidden and the panel shown before the thread starts. password_set is
        // reset so that a value left from an earlier run cannot colour this one's report. The
        // return skips the clean-up below, because the thread still needs its parameters.
        formating(true);
        show_progress(tr("The USB driver is in the process of resetting"));
        ZVSecurityDisk::GetInstance()->set_watchdog(false);
        password_set = false;
        format_thread->start();
        return;
    }
    // Failure path: the thread's copy of the secrets is dropped, the fields are emptied and shown
    // again, and the buttons return.
    format_thread->forget_param();
    formating(false);
    ui->input_new_password_line_edit_again->clear();
    ui->input_new_password_line_edit->clear();
    ui->password_prompt_line_edit->clear();
    control_push_button(true);
    ui->input_new_password_line_edit->setFocus();
}

void setpassword::finish_setup()
{
    control_push_button(false);
    formating(true);
    show_progress(tr("Formatting the disk..."));
    ZVSecurityDisk::GetInstance()->set_watchdog(false);
    // The disk already holds its password, so password_set is true from the start, and any failure
    // here is reported as a password set on an unformatted disk.
    password_set = true;
    // A default parameter set marked finish, carrying no password or prompt.
    FormatThreadParam param;
    param.finish = true;
    format_thread->set_param(param);
    format_thread->start();
}

QString setpassword::stop_cause(int exit_code)
{
    // Unreachable and not authorized share one text. Codes not listed give an empty cause, so
    // format_slot adds nothing before its advice.
    if (exit_code == ZV_APP_SERVICE_UNREACHABLE || exit_code == ZV_DISK_ERR_NOT_AUTHORIZED)
        return tr("The disk service is not reachable or does not let you use it.");
    if (exit_code == ZV_DISK_ERR_IN_USE)
        return tr("The disk is in use: a file system on it is still open. Close the files and programs that "
                  "use it.");
    if (exit_code == ZV_DISK_ERR_RESTART)
        return tr("The disk could not be restarted.");
    if (exit_code == ZV_DISK_ERR_SERVICE_BUSY)
        return tr("The disk service refused the next step at once: too many requests are waiting for "
                  "authorization.");
    return QString();
}

void setpassword::format_slot(int exit_code)
{
    control_hide(true);
    const QString title = tr("ZV Security");
    const QString ok = tr("ok");
    // The password_set case comes first, whatever the code. For example, ZV_DISK_ERR_IN_USE after
    // the password step yields the in-use sentence, a space, and then the advice to log in again
    // to finish.
    if (exit_code != 0 && password_set) {
        /* The disk keeps the new password: the next login with it offers
         * to finish the formatting. */
        QString cause = stop_cause(exit_code);
        if (!cause.isEmpty())
            cause += QLatin1Char(' ');
        messagebox_critical(this, title,
                            cause + tr("The new password is set, but the disk is not formatted yet. To finish the "
                                       "set-up, unplug the disk, plug it in again and log in with the new "
                                       "password: the program then offers to format it."),
                            ok, QString());
        qCritical("set-up stopped after the password was set: %d.", exit_code);
        qInfo("format partition failed. application exit.");
    } else if (exit_code == ZV_APP_SERVICE_UNREACHABLE || exit_code == ZV_DISK_ERR_NOT_AUTHORIZED) {
        messagebox_critical(this, title,
                            tr("The disk service is not reachable: zvsecurity-dbus is not running or does not "
                               "let you use it. Please start it, or ask your administrator to allow you to use it, "
                               "and re-open the program."),
                            ok, QString());
        qInfo("format partition failed. application exit.");
    } else if (exit_code == ZV_DISK_ERR_SERVICE_BUSY) {
        messagebox_warning(this, title, inputpassword::service_busy_text(), ok, QString());
        qInfo("format partition failed. application exit.");
    } else if (exit_code != 0) {
        // Only these two codes mean the password itself was not stored; every other code is
        // reported as a failed formatting.
        const bool password_not_set =
            exit_code == ZV_DISK_ERR_SET_PASSWORD || exit_code == ZV_DISK_ERR_PASSWORD_TOO_LONG;
        const QString text = password_not_set
                                 ? tr("set password failed, Please unplug the USB and reset the password.")
                                 : tr("format partition failed, Please unplug the USB and reset the password.");
        messagebox_critical(this, title, text, ok, QString());
        qInfo("format partition failed. application exit.");
    } else {
        messagebox_warning(this, title, tr("program is ready, welcome to use."), ok, QString());
        qInfo("program is ready, welcome to use.");
    }
    // Every outcome, success or failure, ends the event loop with code 0 once its message box
    // returns.
    QCoreApplication::exit(0);
}

void setpassword::on_cancel_push_button_clicked()
{
    // With cancel allowed the user goes back to the login page; otherwise the back button ends the
    // program through the disk object's exit.
    if (cancel_allowed) {
        emit change_mainwindows_signal(PAGE_INPUT_PASSWORD);
        return;
    }
    qInfo("widget cancel. application exit.");
    ZVSecurityDisk::GetInstance()->exit();
}
