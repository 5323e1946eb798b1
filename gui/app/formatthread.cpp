/*
 * The set-up run.
 */
#include "formatthread.h"

#include <QtGlobal>

#include "app_codes.h"
#include "secret_memory.h"
#include "service_probe.h"
#include "zvsecurity_disk.h"

FormatThread::FormatThread(QObject *parent) : QThread(parent) {}

void FormatThread::set_param(const FormatThreadParam &param)
{
    /* Copies of their own, not shared with the fields' texts: zeroed once
     * the set-up has run. */
    forget_secret(&password);
    // Any earlier password is zeroed first, so a second set_param leaves no copy behind.
    password = QString(param.password.constData(), param.password.size());
    prompt = param.prompt;
    finish = param.finish;
}

void FormatThread::forget_param()
{
    forget_secret(&password);
}

void FormatThread::run()
{
    SetupChain chain;
    // Direct, so the chain's signal is re-emitted on the worker thread as it happens; the thread's
    // own receivers are reached through Qt's usual cross-thread delivery.
    connect(&chain, &SetupChain::stepStarted, this, &FormatThread::stepStarted, Qt::DirectConnection);
    int result = finish ? chain.finish() : chain.run(password, prompt);
    forget_secret(&password);
    QString reason;
    // The service is probed only after a failure; NOT_AUTHORIZED is left as it is because it
    // already names the cause.
    if (result != 0 && result != ZV_DISK_ERR_NOT_AUTHORIZED && !disk_service_reachable(&reason)) {
        qCritical("disk service unreachable: %s", qUtf8Printable(reason));
        result = ZV_APP_SERVICE_UNREACHABLE;
    }
    emit resultReady(result);
}
