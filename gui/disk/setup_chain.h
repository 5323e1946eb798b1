/*
 * The set-up of a secure disk, in order: set the password, write the
 * prompt, unlock with the password (the disk resets), wait until the disk
 * is back, format its data area, wait for it once more, and unlock the
 * formatted disk. The desktop program runs it on its set-up thread, the
 * command-line program in its own thread; both on the chosen disk of the
 * model (ZVSecurityDisk::GetInstance()). A program that sets up several
 * disks at once gives each chain a model of its own.
 *
 * The password goes first: the disk keeps its prompt sector when a
 * password is set, so a failed set leaves the old password with its old
 * prompt, never with a new prompt that does not belong to it.
 */
#ifndef GUI_SETUP_CHAIN_H
#define GUI_SETUP_CHAIN_H

#include <QObject>
#include <QString>

class ZVSecurityDisk;

/* The steps of a set-up run, as SetupChain::stepStarted names them. The
 * values are those the progress panel has always known; the order of the
 * run is PASSWORD, PROMPT, UNLOCK, WAIT_DISK, FORMAT, WAIT_DISK,
 * UNLOCK_AGAIN. */
enum FORMAT_STEP_E {
    FORMAT_STEP_PROMPT = 0,       /* writing the password prompt */
    FORMAT_STEP_PASSWORD = 1,     /* setting the password */
    FORMAT_STEP_UNLOCK = 2,       /* unlocking with it (the disk resets) */
    FORMAT_STEP_WAIT_DISK = 3,    /* waiting for the disk to come back */
    FORMAT_STEP_FORMAT = 4,       /* formatting the data area */
    FORMAT_STEP_UNLOCK_AGAIN = 5, /* unlocking the formatted disk, until it is back */
};

class SetupChain : public QObject
{
    Q_OBJECT

public:
    /* On the model's chosen disk. */
    explicit SetupChain(QObject *parent = nullptr);
    /* On v_disk's chosen disk (a model of the caller's, which outlives
     * the chain). */
    explicit SetupChain(ZVSecurityDisk *v_disk, QObject *parent = nullptr);

    /* Runs the whole set-up on the calling thread; each step's code ends
     * it as soon as it is not 0. 0 once the disk is back, unlocked and
     * formatted; else the failing step's model code (set_password: 3, 16,
     * 17; the prompt: 5; verify_password: 7, 16, 17, 18, 19; a disk that
     * did not come back: 1; format: the service's status). */
    int run(const QString &v_password, const QString &v_prompt);

    /* Finishes a set-up that stopped after the password was set, on the
     * chosen disk, unlocked: formats it and waits until it is back
     * unlocked. 0, or the failing step's code as run() tells it. */
    int finish();

signals:
    /* A step begins; attempt counts the waits for the disk from 1 (the
     * first after the unlock, the second after formatting) and is 0 for
     * the other steps. */
    void stepStarted(int step, int attempt);

private:
    /* FORMAT, then WAIT_DISK (attempt 2) for the disk, unlocked or not. */
    int format_and_wait(bool v_unlocked);

    ZVSecurityDisk *disk;
};

#endif /* GUI_SETUP_CHAIN_H */
