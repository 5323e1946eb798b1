/*
 * The secret helpers. Zeroing goes through explicit_bzero, which the
 * compiler may not drop as a dead store.
 */
#include "secret_memory.h"

#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>

bool keep_secrets_out_of_dumps()
{
    const bool undumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    const struct rlimit none = {0, 0};
    return setrlimit(RLIMIT_CORE, &none) == 0 && undumpable;
}

void forget_secret(QByteArray *v_bytes)
{
    if (!v_bytes->isEmpty())
        explicit_bzero(const_cast<char *>(v_bytes->constData()), static_cast<size_t>(v_bytes->size()));
    v_bytes->clear();
}

void forget_secret(QString *v_text)
{
    if (!v_text->isEmpty())
        explicit_bzero(const_cast<QChar *>(v_text->constData()), static_cast<size_t>(v_text->size()) * sizeof(QChar));
    v_text->clear();
}
