/*
 * The set-up run. The waits are for the disk, not for the clock: it is
 * looked for as soon as it may be back.
 */
#include "setup_chain.h"

#include "zvsecurity_disk.h"

SetupChain::SetupChain(QObject *parent) : SetupChain(ZVSecurityDisk::GetInstance(), parent) {}

SetupChain::SetupChain(ZVSecurityDisk *v_disk, QObject *parent) : QObject(parent), disk(v_disk) {}

int SetupChain::format_and_wait(bool v_unlocked)
{
    emit stepStarted(FORMAT_STEP_FORMAT, 0);
    const int result = disk->format_disk();
    if (result != 0)
        return result;
    /* Formatting resets the disk too: it may be back under another name. */
    emit stepStarted(FORMAT_STEP_WAIT_DISK, 2);
    return disk->wait_for_disk(v_unlocked);
}

int SetupChain::finish()
{
    /* The password was verified since the disk's power-up: the reset of
     * the format brings it back unlocked. */
    return format_and_wait(true);
}

int SetupChain::run(const QString &v_password, const QString &v_prompt)
{
    emit stepStarted(FORMAT_STEP_PASSWORD, 0);
    int result = disk->set_password(v_password);
    if (result != 0)
        return result;
    emit stepStarted(FORMAT_STEP_PROMPT, 0);
    result = disk->set_password_prompt(v_prompt);
    if (result != 0)
        return result;
    emit stepStarted(FORMAT_STEP_UNLOCK, 0);
    result = disk->verify_password(v_password);
    if (result != 0)
        return result;
    /* Back from its reset, the disk presents its data area. */
    emit stepStarted(FORMAT_STEP_WAIT_DISK, 1);
    result = disk->wait_for_disk(true);
    if (result != 0)
        return result;
    result = format_and_wait(false);
    if (result != 0)
        return result;
    emit stepStarted(FORMAT_STEP_UNLOCK_AGAIN, 0);
    result = disk->verify_password(v_password);
    if (result != 0)
        return result;
    /* Ready means the unlocked disk is there for the user. */
    return disk->wait_for_disk(true);
}
