/*
 * The model of the one secure disk a program works on: it lists the secure
 * disks of the machine, takes the one the user chose (or the only one),
 * keeps its device path and serial number, runs the password operations
 * through the command wrappers, and as a thread watches that the disk still
 * answers, ending the application when it is gone. Qt Core only: the
 * desktop program and the command-line program share it.
 */
#ifndef GUI_ZVSECURITY_DISK_H
#define GUI_ZVSECURITY_DISK_H

#include <QList>
#include <QMap>
#include <QString>
#include <QThread>

#include <atomic>
#include <stdint.h>

/* The codes the window and pages act on. */
enum ZV_DISK_CODE_E {
    ZV_DISK_OK = 0,
    ZV_DISK_ERR_GET_SN = 2,           /* the chosen disk did not answer identify for its serial number */
    ZV_DISK_ERR_SET_PASSWORD = 3,
    ZV_DISK_ERR_SET_PROMPT = 5,       /* prompt write failed, or the prompt is over ZV_PROMPT_MAX_BYTES */
    ZV_DISK_ERR_GET_PROMPT = 6,
    ZV_DISK_ERR_VERIFY = 7,           /* the disk refused the password (a try was counted) */
    ZV_DISK_ERR_IDENTIFY = 9,
    ZV_DISK_NO_PASSWORD = 10,         /* start-up verdict: no password set */
    ZV_DISK_PASSWORD_SET = 11,        /* start-up verdict: a password is set, with the tries left */
    ZV_DISK_ERR_NOT_SECURITY_DISK = 12,
    ZV_DISK_ERR_NO_DISK = 15,         /* no security disk in public status, or not the one asked for */
    ZV_DISK_ERR_NOT_AUTHORIZED = 16,  /* the service (polkit) refused this user the operation */
    ZV_DISK_ERR_PASSWORD_TOO_LONG = 17, /* the password does not fit the command's field; nothing sent */
    ZV_DISK_ERR_RESTART = 18,         /* the disk took the password, but its reset (restart) failed */
    ZV_DISK_ERR_UNREACHABLE = 19,     /* service, device or time-out: the disk was not reached */
    ZV_DISK_ERR_SEVERAL_DISKS = 20,   /* several secure disks in public status: the user must choose */
    ZV_DISK_ERR_LOCKED = 21,          /* the disk asked for is locked (it presents its public area) */
    ZV_DISK_ERR_NO_ANSWER = 23,       /* the command was sent, but no answer came (time-out, lost on the
                                         way): whether the disk acted on it is not known */
    ZV_DISK_ERR_NO_CATALOGUE = 24,    /* the command catalogue cannot be read: nothing sent */
    ZV_DISK_ERR_SERVICE_BUSY = 25,    /* the service refused the call at once: too many calls wait for
                                         authorization; nothing was sent */
    ZV_DISK_ERR_IN_USE = 22,          /* a file system of the disk is still open (mounted and busy), or
                                         another program holds the disk: its restart or format refused */
};

/* One secure disk of the machine, as the disk choice shows it. */
struct SecureDiskInfo {
    QString device;     /* device path, e.g. /dev/sdb */
    QString serial;     /* identify bytes 20 to 39 as text (ATA order), padding trimmed */
    quint64 sectors;    /* user-addressable sectors of 512 bytes */
    bool password_set;
    bool unlocked;      /* out of public status */
    int tries_left;
};

/* Identify data of the secure disk, byte offsets in the 512-byte page. */
#define ZV_ID_SERIAL_OFFSET 20
#define ZV_ID_SERIAL_LEN 20
#define ZV_ID_SECTORS_OFFSET 200   /* 64-bit little-endian */
#define ZV_ID_SIGNATURE_OFFSET 262 /* 16-bit little-endian */
#define ZV_ID_SIGNATURE 0x5344
#define ZV_ID_TRIES_LEFT_OFFSET 442
#define ZV_ID_PASSWORD_SET_OFFSET 443
/* A disk of at most this many sectors is in public status (locked). */
#define ZV_PUBLIC_MAX_SECTORS 0x80000ull

/* Longest prompt the prompt sector holds, in UTF-8 bytes. */
#define ZV_PROMPT_MAX_BYTES 504
#define ZV_DISK_NAME_SIZE 32
#define ZV_WATCHDOG_PERIOD_MS 5000
#define ZV_FORMAT_TRIES 3
#define ZV_FORMAT_RETRY_WAIT_S 3
/* After a reset: how often the disk is looked for, and for how long. */
#define ZV_DISK_POLL_MS 100
#define ZV_DISK_BACK_TIMEOUT_MS 60000
/* After a login: how long the disk is awaited unlocked, to look at it. */
#define ZV_UNLOCKED_BACK_TIMEOUT_MS 30000

struct PasswordStatus {
    int32_t password_set; /* identify byte 443, sign-extended; non-zero once a password is set */
    int32_t error_times;  /* identify byte 442, sign-extended; tries left, 0 = data cleared */
};

class ZVSecurityDisk : public QThread
{
    Q_OBJECT

public:
    static ZVSecurityDisk *GetInstance();

    explicit ZVSecurityDisk(QThread *parent = nullptr);
    ~ZVSecurityDisk() override;

    /* Chooses the disk and reads its serial number: the one named by
     * set_drive when it was; else the only security disk in public status.
     * 0, 2, 15 (none, or not the one named) or 20 (several: nothing chosen;
     * the caller asks the user and calls choose_disk). The watchdog is on
     * after 0. */
    int init();
    /* Every security disk of the machine, in path order: 0, or
     * ZV_DISK_ERR_NO_DISK when there is none. */
    int list_secure_disks(QList<SecureDiskInfo> &v_disks);
    /* One disk, by its IDENTIFY data alone: 0 (v_info filled), 9 identify
     * failed, 12 no signature, 16 not authorized, 19 the service was not
     * reached. */
    int identify_disk(const char *v_path, SecureDiskInfo *v_info);
    /* Chooses the security disk in public status of that device path or
     * serial number: 0, ZV_DISK_ERR_NO_DISK (no such disk in public status)
     * or ZV_DISK_ERR_GET_SN. The watchdog is on after 0. */
    int choose_disk(const QString &v_device_or_serial);
    /* Chooses the unlocked security disk of that device path or serial
     * number, or the only unlocked one when v_device_or_serial is empty: 0;
     * 15 none; 20 several unlocked and none named; 21 the disk named, or
     * every secure disk when none is named, is locked; 2. The watchdog
     * stays off. */
    int choose_unlocked_disk(const QString &v_device_or_serial);
    /* Whether the chosen, unlocked disk holds a file system in its first
     * partition (a finished set-up): 0 with *v_formatted set; 16 not
     * authorized; 21 the disk is locked; 19 not reached. */
    int disk_formatted(bool *v_formatted);
    /* 0, 9 (identify failed) or 12 (no signature; the record is filled). */
    int get_password_status(PasswordStatus *v_status);
    /* Whether the password's UTF-8 bytes fit the catalogue's password field
     * (of both the set and the verify entry); set and verify send exactly
     * those bytes. */
    static bool password_fits(const QString &v_password);
    /* The room for a password in bytes: the smaller field of the set and
     * verify entries (0: no catalogue). */
    static int password_field_length();
    /* Whether the command catalogue can be read and holds the password
     * entries (so that the password's room is known). */
    static bool catalogue_readable();
    /* The command catalogue's path, to name it to the user. */
    static QString catalogue_file();
    /* 0; 3 the disk or the service failed; 16 not authorized; 17 too long
     * (nothing sent); 24 the catalogue cannot be read (nothing sent); 25 the
     * service was busy (nothing sent). */
    int set_password(QString v_password);
    /* 0 the disk took the password and was reset (it re-appears unlocked);
     * 7 the disk refused the password; 16 not authorized; 17 too long
     * (nothing sent); 24 the catalogue cannot be read (nothing sent); 25 the
     * service was busy (nothing sent); 18 taken, but the reset failed; 22 taken, but the
     * disk is in use and was not reset; 19 the disk was not reached, or
     * it or its bridge refused the command otherwise (nothing changed); 23
     * sent, but no answer came: the disk may have counted a try or taken
     * the password. */
    int verify_password(QString v_password);
    int set_password_prompt(QString v_prompt);  /* 0 or 5 */
    int get_password_prompt(QString &v_prompt); /* 0, 6, or 25 the service was busy */
    /* Up to three tries, 3 s after each failure: 0, 16 not authorized, 22
     * in use, 25 the service was busy, or the last status of the service. */
    int format_disk();
    /* Finds the disk of disk_sn again, maybe under a new path: 0 or 1. */
    int scan_disk_by_sn();
    /* After a reset: looks for the disk of disk_sn every ZV_DISK_POLL_MS
     * until it is back (and, with v_unlocked, out of public status), for at
     * most v_timeout_ms: 0 once found (disk_name updated), 1 otherwise. */
    int wait_for_disk(bool v_unlocked, int v_timeout_ms = ZV_DISK_BACK_TIMEOUT_MS);
    /* Every security disk, with whether it is out of public status: 0 when
     * at least one was found, 1 otherwise. */
    int get_zvsecuritydisk_list(QMap<QString, bool> &v_disks);
    /* Bytes 20 to 39 of v_path's identify data into v_sn: 0 or 2. */
    int get_disk_sn(const char *v_path, char *v_sn);
    /* 1 when the disk answers; 0 when not, ending the application if the
     * watchdog is on. */
    int access_disk_status();
    void set_watchdog(bool v_on);
    /* The disk named on the command line: a device path or a serial number
     * (empty: none named). init chooses it. */
    void set_drive(const QString &v_drive);
    char *get_disk_name();
    /* Ends the application's event loop with code 0 (from any thread). */
    void exit();

protected:
    /* The watchdog: every five seconds, while it is on, checks the disk. */
    void run() override;

private:
    int read_identify(const char *v_path, uint8_t *v_page);
    /* Makes v_path the chosen disk and reads its serial number: 0 or 2. */
    int take_disk(const QString &v_path);

    char disk_name[ZV_DISK_NAME_SIZE];
    char disk_sn[ZV_ID_SERIAL_LEN];
    QString drive;
    /* Written by the pages, read by the watchdog thread. */
    std::atomic<bool> watchdog;
    QMap<QString, bool> disk_list;
};

#endif /* GUI_ZVSECURITY_DISK_H */
