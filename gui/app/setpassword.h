/*
 * The set-password page (index 2): a new password twice and an optional
 * prompt, checked here, then the whole set-up on FormatThread. The program
 * ends after reporting the set-up's outcome.
 */
#ifndef GUI_SETPASSWORD_H
#define GUI_SETPASSWORD_H

#include <QString>
#include <QWidget>

#include "password_rule.h"
#include "ui_setpassword.h"

class FormatThread;

class setpassword : public QWidget
{
    Q_OBJECT

public:
    /* The page; created on the first call with that parent. */
    static setpassword *GetInstance(QWidget *parent);

    /* Clears the two password fields (the prompt stays) and shows the page. */
    void display();
    /* Whether the back button returns to the login page; disabled if not. */
    void active_cancel(bool allowed);
    /* The OK button, and the back button when cancel is allowed. */
    void control_push_button(bool enable);
    /* true: the three fields shown, the progress panel hidden; false: the
     * other way round. */
    void control_hide(bool inputs);
    /* true: fields disabled and hidden behind the progress panel; false:
     * fields enabled and shown. */
    void formating(bool busy);
    /* True while the set-up run (password, formatting) is under way. */
    bool setup_running() const;
    /* Finishes a set-up that stopped after its password was set: formats
     * the unlocked disk with the progress panel shown. */
    void finish_setup();

signals:
    void change_mainwindows_signal(int index);

private slots:
    void on_ok_push_button_clicked();
    void on_cancel_push_button_clicked();
    void format_slot(int exit_code);
    /* Names the step of the set-up that runs on the progress panel. */
    void format_step_slot(int step, int attempt);

private:
    explicit setpassword(QWidget *parent);
    ~setpassword() override;

    /* What the progress panel says while step runs; attempt tells the
     * first wait for the disk from the one after formatting. */
    static QString step_text(int step, int attempt);
    /* The panel: its warning, then the text of the running step. */
    void show_progress(const QString &step);

    /* Why the set-up stopped, as a sentence to put before what to do
     * (empty when nothing more is known). */
    static QString stop_cause(int exit_code);

    Ui_setpassword *ui;
    bool cancel_allowed;
    /* The run has gone past setting the password (or only finishes one). */
    bool password_set;
    FormatThread *format_thread;
};

#endif /* GUI_SETPASSWORD_H */
