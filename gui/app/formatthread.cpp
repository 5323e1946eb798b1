/*
 * The set-up run.
 */
#include "formatthread.h"

#include <QtGlobal>

#include "app_codes.h"
#include "service_probe.h"
#include "zvsecurity_disk.h"

FormatThread::FormatThread(QObject *parent) : QThread(parent) {}

void FormatThread::set_param(const FormatThreadParam &param)
{
    password = param.password;
    prompt = param.prompt;
}

void FormatThread::run()
{
    SetupChain chain;
    connect(&chain, &SetupChain::stepStarted, this, &FormatThread::stepStarted, Qt::DirectConnection);
    int result = chain.run(password, prompt);
    QString reason;
    if (result != 0 && result != ZV_DISK_ERR_NOT_AUTHORIZED && !disk_service_reachable(&reason)) {
        qCritical("disk service unreachable: %s", qUtf8Printable(reason));
        result = ZV_APP_SERVICE_UNREACHABLE;
    }
    emit resultReady(result);
}
