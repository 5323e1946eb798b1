/*
 * The set-up run of the set-password page, on a thread of its own: the
 * model's set-up chain (setup_chain.h) on the chosen disk.
 */
#ifndef GUI_FORMATTHREAD_H
#define GUI_FORMATTHREAD_H

#include <QString>
#include <QThread>

#include "setup_chain.h"

struct FormatThreadParam {
    QString password;
    QString prompt;
    /* Only format the unlocked disk: the rest of a stopped set-up. */
    bool finish = false;
};

class FormatThread : public QThread
{
    Q_OBJECT

public:
    explicit FormatThread(QObject *parent = nullptr);

    void set_param(const FormatThreadParam &param);
    /* Zeroes the password of a run that will not start. */
    void forget_param();

signals:
    /* A step begins (SetupChain::stepStarted). */
    void stepStarted(int step, int attempt);
    /* 0 when the disk is ready; else the failing step's code, or
     * ZV_APP_SERVICE_UNREACHABLE. */
    void resultReady(int exit_code);

protected:
    void run() override;

private:
    QString password;
    QString prompt;
    bool finish = false;
};

#endif /* GUI_FORMATTHREAD_H */
