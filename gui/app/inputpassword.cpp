/*
 * The login page. A login pauses the disk model's watchdog until its result
 * has arrived: the disk leaves the bus while it is reset after a match.
 */
#include "inputpassword.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>

#include "app_codes.h"
#include "app_font.h"
#include "messagedialog.h"
#include "page_index.h"
#include "password_rule.h"
#include "screen_size.h"
#include "service_probe.h"
#include "setpassword.h"
#include "verifypasswordthread.h"
#include "zvsecurity_disk.h"

/* Up to this many tries left, a wrong password tells how many remain. */
#define ZV_TRIES_SHOWN_MAX 3

inputpassword *inputpassword::GetInstance(QWidget *parent)
{
    // Created on the first call only; the parent given on any later call is ignored.
    static inputpassword *handle = new inputpassword(parent);
    return handle;
}

inputpassword::inputpassword(QWidget *parent) : QWidget(parent), ui(new Ui_inputpassword), verify_thread(nullptr)
{
    setAttribute(Qt::WA_StyledBackground);
    ui->setupUi(this);

    // The thread has no parent; the destructor waits for it and deletes it.
    verify_thread = new VerifyPasswordThread();
    // The result comes from the worker thread, so the slot runs queued in this page's thread.
    connect(verify_thread, SIGNAL(resultReady(int, int)), this, SLOT(verify_password_slots(int, int)));

    resize(page_width(), ZV_PAGE_HEIGHT);

    ui->input_password_line_edit->setEchoMode(QLineEdit::Password);
    ui->input_password_line_edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    // ZV_PASSWORD_MAX_CHARS caps the characters typed; the disk's own byte limit is checked when
    // the password is sent.
    ui->input_password_line_edit->setMaxLength(ZV_PASSWORD_MAX_CHARS);
    QAction *password_icon = new QAction(QIcon(QStringLiteral(":/image/image/lineedit_password.png")), QString(), this);
    ui->input_password_line_edit->addAction(password_icon, QLineEdit::LeadingPosition);

    const QFont font = page_font();
    ui->input_password_line_edit->setFont(font);
    ui->login_push_button->setFont(font);
    ui->password_prompt_push_button->setFont(font);
    ui->reset_password_push_button->setFont(font);

    ui->input_password_line_edit->setToolTip(tr("Please enter an 8-16 digit password"));
    ui->input_password_line_edit->setAccessibleName(tr("Password"));
    ui->input_password_line_edit->setFocus();
    /* Inert until the start-up has chosen the disk and shows this page
     * (display): nothing may go to a disk not yet chosen. */
    ui->input_password_line_edit->setEnabled(false);
    // The buttons stay off with the field until display() turns them on.
    control_push_button(false);
}

inputpassword::~inputpassword()
{
    /* A verification still running is one bounded bus call. */
    verify_thread->wait();
    delete verify_thread;
    delete ui;
}

void inputpassword::display()
{
    // The field is cleared, so a password typed earlier is not carried into this showing.
    ui->input_password_line_edit->clear();
    ui->input_password_line_edit->setEnabled(true);
    control_push_button(true);
    show();
    ui->input_password_line_edit->setFocus();
}

void inputpassword::control_push_button(bool enable)
{
    ui->login_push_button->setEnabled(enable);
    ui->reset_password_push_button->setEnabled(enable);
    ui->password_prompt_push_button->setEnabled(enable);
}

bool inputpassword::verification_running() const
{
    return verify_thread->isRunning();
}

QString inputpassword::service_busy_text()
{
    return tr("The disk service is busy: too many requests are waiting for authorization, so it refused this one "
              "at once. Nothing was sent to the disk. Please finish or cancel the authorization requests that are "
              "waiting, then try again.");
}

void inputpassword::report_service_unreachable()
{
    messagebox_critical(this, tr("ZV Security"),
                        tr("The disk service is not reachable: zvsecurity-dbus is not running or does not "
                           "let you use it. Please start it, or ask your administrator to allow you to use it, "
                           "and re-open the program."),
                        tr("Ok"), QString());
    qCritical("disk service unreachable. application exit.");
    ZVSecurityDisk::GetInstance()->exit();
}

void inputpassword::on_login_push_button_clicked()
{
    ZVSecurityDisk *disk = ZVSecurityDisk::GetInstance();
    control_push_button(false);
    // The watchdog is off before the thread starts, and verify_password_slots turns it back on for
    // every result; the empty-password path below must turn it on itself.
    disk->set_watchdog(false);
    const QString password = ui->input_password_line_edit->text();
    // An empty password is refused here, before anything is sent or counted.
    if (password.isEmpty()) {
        disk->set_watchdog(true);
        messagebox_warning(this, tr("ZV Security"), tr("input password is empty."), tr("ok"), QString());
        control_push_button(true);
        return;
    }
    verify_thread->set_password(password);
    verify_thread->start();
}

void inputpassword::verify_password_slots(int exit_code, int error_times)
{
    ZVSecurityDisk *disk = ZVSecurityDisk::GetInstance();
    disk->set_watchdog(true);
    const QString title = tr("ZV Security");
    if (exit_code == 0) {
        // A successful unlock ends the program with code 0.
        qCritical("unlock disk  successful. application exit.");
        QCoreApplication::exit(0);
    } else if (exit_code == ZV_APP_SETUP_UNFINISHED) {
        offer_to_finish();
        return;
    } else if (exit_code == ZV_APP_SERVICE_UNREACHABLE || exit_code == ZV_DISK_ERR_NOT_AUTHORIZED) {
        report_service_unreachable();
    } else if (exit_code == ZV_DISK_ERR_NO_CATALOGUE) {
        qCritical("the command catalogue cannot be read: nothing sent.");
        messagebox_critical(this, title,
                            tr("The command catalogue %1 cannot be read: the program is not installed completely. "
                               "Nothing was sent to the disk and no try was counted. Please reinstall the program.")
                                .arg(ZVSecurityDisk::catalogue_file()),
                            tr("Ok"), QString());
    } else if (exit_code == ZV_DISK_ERR_PASSWORD_TOO_LONG) {
        qCritical("password too long for the disk: nothing sent.");
        messagebox_warning(this, title,
                           tr("The password is longer than the disk can take (at most %1 bytes). Nothing was "
                              "sent to the disk and no try was counted.")
                               .arg(ZVSecurityDisk::password_field_length()),
                           tr("Ok"), QString());
    } else if (exit_code == ZV_DISK_ERR_SERVICE_BUSY) {
        qCritical("the disk service was busy: the login was not sent.");
        messagebox_warning(this, title, service_busy_text(), tr("Ok"), QString());
    } else if (exit_code == ZV_DISK_ERR_IN_USE) {
        qCritical("the disk took the password; it is in use and was not restarted.");
        messagebox_warning(this, title,
                           tr("The password is right, but the disk is in use: a file system on it is still open. "
                              "Close the files and programs that use it and log in again."),
                           tr("Ok"), QString());
    } else if (exit_code == ZV_DISK_ERR_RESTART) {
        /* Never the reset here: the password was right. */
        messagebox_critical(this, title,
                            tr("The password is right, but the disk could not be restarted to unlock it. Please "
                               "unplug the disk, plug it in again and log in again."),
                            tr("Ok"), QString());
        qCritical("the disk took the password, its restart failed. application exit.");
        disk->exit();
    } else if (exit_code == ZV_DISK_ERR_NO_ANSWER) {
        /* Sent, but not answered: the disk may have counted the try. */
        qCritical("the disk did not answer the login; tries read again: %d.", error_times);
        const QString unknown = tr("The disk did not answer the login in time, so it is not known whether it took "
                                   "the password.");
        // A negative error_times means the tries could not be read again after the missing answer.
        messagebox_warning(this, title,
                           error_times >= 0
                               ? unknown + QLatin1Char(' ') +
                                     tr("It now shows %1 tries left. Please try again.").arg(error_times)
                               : unknown + QLatin1Char(' ') +
                                     tr("Its tries left could not be read. Please unplug the disk, plug it in "
                                        "again and try again."),
                           tr("Ok"), QString());
    } else if (exit_code != ZV_DISK_ERR_VERIFY) {
        qCritical("the disk could not be reached: nothing changed.");
        messagebox_critical(this, title,
                            tr("The disk could not be reached, and nothing was changed on it. Please check that "
                               "it is plugged in and try again."),
                            tr("Ok"), QString());
    } else if (error_times < 0) {
        messagebox_critical(this, title,
                            tr("Password verification cannot be completed, please unplug the U disk and operate "
                               "again."),
                            tr("Ok"), QString());
        qCritical("Password verification cannot be completed. application exit.");
        disk->exit();
    } else if (error_times > ZV_TRIES_SHOWN_MAX) {
        messagebox_warning(this, title, tr("The password is wrong, please reenter it."), tr("Ok"), QString());
    } else {
        messagebox_warning(this, title,
                           tr("The password is wrong, please reenter it.Retry the remaining") +
                               QString::number(error_times) + tr("times."),
                           tr("Ok"), QString());
        // Zero tries left: the disk has wiped its data, so the user is sent to set a new password
        // with active_cancel(false), unlike the reset button, which passes true.
        if (error_times == 0) {
            messagebox_critical(this, title,
                                tr("The maximum number of password retries has been reached and the data has "
                                   "been cleared.Please reconfigure the password and use it."),
                                tr("Ok"), QString());
            setpassword::GetInstance(nullptr)->active_cancel(false);
            emit change_mainwindows_signal(PAGE_SET_PASSWORD);
        }
    }
    // Reached by every result except the two handled above with return and exit(0).
    control_push_button(true);
    keep_focus_on(ui->input_password_line_edit);
}

void inputpassword::offer_to_finish()
{
    qInfo("the unlocked disk holds no file system: its set-up did not finish.");
    const int answer = messagebox_warning(this, tr("ZV Security"),
                                          tr("The disk is unlocked, but its set-up did not finish: it holds no "
                                             "file system yet. Format it now? All data on the disk will be "
                                             "erased and cannot be recovered."),
                                          tr("ok"), tr("cancel"));
    // Button 0 is "ok"; any other answer, closing the dialog included, leaves the disk unlocked
    // and ends the program.
    if (answer != 0) {
        qInfo("formatting declined: the disk stays unlocked as it is. application exit.");
        QCoreApplication::exit(0);
        return;
    }
    setpassword *page = setpassword::GetInstance(nullptr);
    page->active_cancel(false);
    // The page is shown first, then asked to format only; finish_setup is the remainder of the
    // stopped set-up.
    emit change_mainwindows_signal(PAGE_SET_PASSWORD);
    page->finish_setup();
}

void inputpassword::on_reset_password_push_button_clicked()
{
    control_push_button(false);
    const int answer = messagebox_warning(this, tr("ZV Security"),
                                          tr("User data will be formatted and all data will be erased and "
                                             "unrecoverable. Do you want to enter a new password and format it?"),
                                          tr("ok"), tr("cancel"));
    // Only "ok" switches pages; cancelling leaves the login page as it was.
    if (answer == 0) {
        setpassword::GetInstance(nullptr)->active_cancel(true);
        emit change_mainwindows_signal(PAGE_SET_PASSWORD);
    }
    control_push_button(true);
    keep_focus_on(ui->reset_password_push_button);
}

void inputpassword::on_password_prompt_push_button_clicked()
{
    control_push_button(false);
    QString prompt;
    // Asked on the page's own thread, so the page waits for the disk's answer.
    const int result = ZVSecurityDisk::GetInstance()->get_password_prompt(prompt);
    if (result == 0) {
        messagebox_warning(this, QStringLiteral("Question"), prompt, tr("Ok"), QString());
    } else if (result == ZV_DISK_ERR_SERVICE_BUSY) {
        messagebox_warning(this, tr("ZV Security"), service_busy_text(), tr("ok"), QString());
    } else if (!disk_service_reachable()) {
        report_service_unreachable();
    } else {
        messagebox_critical(this, tr("ZV Security"),
                            tr("Failed to get password prompt message, please check the disk connection status."),
                            tr("ok"), QString());
    }
    control_push_button(true);
    keep_focus_on(ui->password_prompt_push_button);
}

void inputpassword::keep_focus_on(QWidget *widget)
{
    /* The buttons were disabled while a dialog or a verification ran, and
     * the focus went elsewhere; the keyboard user goes on from where they
     * were. */
    if (isVisible())
        widget->setFocus();
}
