/*
 * The security disk model. Each operation is one request record handed to a
 * command wrapper; the command is named by its catalogue sub-name.
 */
#include "zvsecurity_disk.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>

#include <cstring>
#include <sys/stat.h>

#include "disk_discovery.h"
#include "linux/usb_disk.h"
#include "protocol_type.h"
#include "secret_memory.h"
#include "security_cmd.h"

namespace {

uint64_t get_le64(const uint8_t *v_bytes)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; i--)
        value = (value << 8) | v_bytes[i];
    return value;
}

uint16_t get_le16(const uint8_t *v_bytes)
{
    return static_cast<uint16_t>(v_bytes[0] | (v_bytes[1] << 8));
}

bool has_signature(const uint8_t *v_page)
{
    return get_le16(v_page + ZV_ID_SIGNATURE_OFFSET) == ZV_ID_SIGNATURE;
}

/* The serial number as a user reads it: ATA keeps each pair of characters
 * swapped in its 16-bit word, and pads with blanks (or zeros). */
QString serial_text(const uint8_t *v_serial)
{
    char text[ZV_ID_SERIAL_LEN + 1];
    for (int i = 0; i + 1 < ZV_ID_SERIAL_LEN; i += 2) {
        text[i] = static_cast<char>(v_serial[i + 1]);
        text[i + 1] = static_cast<char>(v_serial[i]);
    }
    text[ZV_ID_SERIAL_LEN] = '\0';
    return QString::fromLatin1(text, static_cast<int>(strnlen(text, ZV_ID_SERIAL_LEN))).trimmed();
}

/* The controller's refusal of a password: the ATA command aborted, which
 * the bridge answers with CHECK CONDITION (status byte 2). */
bool refused_by_disk(int v_status)
{
    return v_status == PTL_STATUS(2, PTL_ERR_SG_STATUS);
}

/* The service would not let this user do it: polkit's answer on the bus,
 * or the service's own status for it. */
bool refused_to_user(int v_status)
{
    return v_status == CMD_ERR_BUS_ACCESS_DENIED || v_status == PTL_ERR_NOT_AUTHORIZED;
}

/* A command that went out and got no answer: the bus call timed out or
 * ended without a reply, the ioctl failed, the command was lost between
 * host and disk (host status), or timed out there. The disk may have
 * carried it out (counted a try, armed the unlock). Every other failure was
 * refused before it was sent, or answered by the disk or the bridge. */
bool unanswered(int v_status)
{
    if (v_status == CMD_ERR_BUS_NO_REPLY || v_status == CMD_ERR_BUS_BAD_REPLY || v_status == CMD_ERR_BUS_ERROR_REPLY)
        return true;
    if (v_status <= 0)
        return false;
    const int kind = PTL_STATUS_KIND(v_status);
    /* 33: sg3_utils' category for a command that timed out. */
    return kind == PTL_ERR_IOCTL || kind == PTL_ERR_SG_HOST_STATUS ||
           (kind == PTL_ERR_SG_CATEGORY && PTL_STATUS_DETAIL(v_status) == 33);
}

/* The bus itself failed: the service was not reached or did not answer. */
bool bus_failed(int v_status)
{
    return v_status <= CMD_ERR_BUS_NOT_CONNECTED && v_status >= CMD_ERR_BUS_ERROR_REPLY;
}

/* A request record for v_dev: zeroed, then named. */
void prepare(_USER_DATA_ &v_data, const char *v_dev, const char *v_cmd, const char *v_sub)
{
    memset(&v_data, 0, sizeof(v_data));
    v_data.dev_name = v_dev;
    v_data.cmd_name = v_cmd;
    v_data.sub_name = v_sub;
}

/* The password's whole UTF-8 byte string; the zeroed record terminates it.
 * False, with nothing placed, when it does not fit the catalogue entry's
 * field (so that no shorter password would be sent in its place). */
bool put_password(_USER_DATA_ &v_data, const QString &v_password)
{
    if (!ZVSecurityDisk::password_fits(v_password))
        return false;
    QByteArray bytes = v_password.toUtf8();
    memcpy(v_data.in_data, bytes.constData(), static_cast<size_t>(bytes.size()));
    forget_secret(&bytes);
    return true;
}

} // namespace

ZVSecurityDisk *ZVSecurityDisk::GetInstance()
{
    static ZVSecurityDisk *handle = new ZVSecurityDisk();
    return handle;
}

ZVSecurityDisk::ZVSecurityDisk(QThread *parent) : QThread(parent), watchdog(false)
{
    memset(disk_name, 0, sizeof(disk_name));
    memset(disk_sn, 0, sizeof(disk_sn));
}

ZVSecurityDisk::~ZVSecurityDisk() = default;

int ZVSecurityDisk::read_identify(const char *v_path, uint8_t *v_page)
{
    _USER_DATA_ data;
    prepare(data, v_path, "identify", "identify");
    int status = identify(&data);
    if (status == 0)
        memcpy(v_page, data.out_data, sizeof(data.out_data));
    return status;
}

int ZVSecurityDisk::get_zvsecuritydisk_list(QMap<QString, bool> &v_disks)
{
    v_disks.clear();
    QList<SecureDiskInfo> disks;
    list_secure_disks(disks);
    for (const SecureDiskInfo &disk : disks)
        v_disks[disk.device] = disk.unlocked;
    return v_disks.isEmpty() ? 1 : 0;
}

int ZVSecurityDisk::list_secure_disks(QList<SecureDiskInfo> &v_disks)
{
    v_disks.clear();
    lm_list disks;
    int lm_status = get_usb_disk(&disks);
    if (lm_status != LM_STATUS_SUCCESS) {
        qCritical("get disk queue failed. lm status[0x%X]", lm_status);
        lm_free_disk_list(&disks);
        return ZV_DISK_ERR_NO_DISK;
    }
    QMap<QString, SecureDiskInfo> found;
    for (lm_list *link = disks.link_next; link != &disks; link = link->link_next) {
        SecureDiskInfo info;
        if (identify_disk(lm_disk_of(link)->dev_path, &info) == ZV_DISK_OK)
            found.insert(info.device, info);
    }
    lm_free_disk_list(&disks);
    /* In path order, as the map keeps its keys. */
    v_disks = found.values();
    return v_disks.isEmpty() ? ZV_DISK_ERR_NO_DISK : ZV_DISK_OK;
}

int ZVSecurityDisk::identify_disk(const char *v_path, SecureDiskInfo *v_info)
{
    uint8_t page[USER_DATA_SIZE];
    int status = read_identify(v_path, page);
    if (status != 0) {
        qCritical("get disk[%s]  identify failed. ptl error:0x%X", v_path, status);
        if (refused_to_user(status))
            return ZV_DISK_ERR_NOT_AUTHORIZED;
        if (status == CMD_ERR_BUS_BUSY)
            return ZV_DISK_ERR_SERVICE_BUSY;
        /* The service checks the signature itself before it answers. */
        if (status == PTL_ERR_NOT_SECURE_DISK)
            return ZV_DISK_ERR_NOT_SECURITY_DISK;
        return bus_failed(status) ? ZV_DISK_ERR_UNREACHABLE : ZV_DISK_ERR_IDENTIFY;
    }
    if (!has_signature(page)) {
        qCritical("disk[%s] is not zv security disk", v_path);
        return ZV_DISK_ERR_NOT_SECURITY_DISK;
    }
    v_info->device = QString::fromUtf8(v_path);
    v_info->serial = serial_text(page + ZV_ID_SERIAL_OFFSET);
    v_info->sectors = get_le64(page + ZV_ID_SECTORS_OFFSET);
    v_info->password_set = page[ZV_ID_PASSWORD_SET_OFFSET] != 0;
    v_info->unlocked = v_info->sectors > ZV_PUBLIC_MAX_SECTORS;
    v_info->tries_left = static_cast<int8_t>(page[ZV_ID_TRIES_LEFT_OFFSET]);
    return ZV_DISK_OK;
}

int ZVSecurityDisk::take_disk(const QString &v_path)
{
    const QByteArray path = v_path.toUtf8();
    if (path.isEmpty() || path.size() >= ZV_DISK_NAME_SIZE)
        return ZV_DISK_ERR_NO_DISK;
    char sn[ZV_ID_SERIAL_LEN];
    int status = get_disk_sn(path.constData(), sn);
    if (status != 0)
        return status;
    memset(disk_name, 0, sizeof(disk_name));
    memcpy(disk_name, path.constData(), static_cast<size_t>(path.size()));
    memcpy(disk_sn, sn, sizeof(disk_sn));
    watchdog = true;
    return ZV_DISK_OK;
}

int ZVSecurityDisk::choose_disk(const QString &v_device_or_serial)
{
    watchdog = false;
    memset(disk_name, 0, sizeof(disk_name));
    QList<SecureDiskInfo> disks;
    list_secure_disks(disks);
    const QString wanted = v_device_or_serial.trimmed();
    for (const SecureDiskInfo &disk : disks) {
        if (disk.unlocked || wanted.isEmpty())
            continue;
        if (disk.device == wanted || disk.serial == wanted)
            return take_disk(disk.device);
    }
    qCritical("disk[%s] is no security disk in public status.", qUtf8Printable(wanted));
    return ZV_DISK_ERR_NO_DISK;
}

int ZVSecurityDisk::choose_unlocked_disk(const QString &v_device_or_serial)
{
    watchdog = false;
    memset(disk_name, 0, sizeof(disk_name));
    QList<SecureDiskInfo> disks;
    list_secure_disks(disks);
    const QString wanted = v_device_or_serial.trimmed();
    QStringList unlocked;
    bool named_locked = false;
    for (const SecureDiskInfo &disk : disks) {
        const bool named = disk.device == wanted || disk.serial == wanted;
        if (!wanted.isEmpty() && !named)
            continue;
        if (disk.unlocked)
            unlocked << disk.device;
        else
            named_locked = true;
    }
    if (unlocked.size() == 1) {
        /* Nothing watches an unlocked disk: its set-up takes it off the bus. */
        const int result = take_disk(unlocked.first());
        watchdog = false;
        return result;
    }
    if (unlocked.size() > 1)
        return ZV_DISK_ERR_SEVERAL_DISKS;
    return named_locked ? ZV_DISK_ERR_LOCKED : ZV_DISK_ERR_NO_DISK;
}

int ZVSecurityDisk::disk_formatted(bool *v_formatted)
{
    _USER_DATA_ data;
    prepare(data, disk_name, "probe", "probe");
    bool formatted = false;
    const int status = probe_file_system(&data, &formatted);
    if (status == 0) {
        *v_formatted = formatted;
        return ZV_DISK_OK;
    }
    qCritical("probe disk[%s] failed. probe:%d.", disk_name, status);
    if (refused_to_user(status))
        return ZV_DISK_ERR_NOT_AUTHORIZED;
    return status == PTL_ERR_DISK_LOCKED ? ZV_DISK_ERR_LOCKED : ZV_DISK_ERR_UNREACHABLE;
}

int ZVSecurityDisk::init()
{
    /* Nothing to watch until a disk is chosen. */
    watchdog = false;
    memset(disk_name, 0, sizeof(disk_name));
    if (!drive.isEmpty())
        return choose_disk(drive);
    int result = get_zvsecuritydisk_list(disk_list);
    QStringList candidates;
    if (result == 0) {
        for (auto it = disk_list.constBegin(); it != disk_list.constEnd(); ++it)
            if (!it.value())
                candidates << it.key();
    }
    if (candidates.isEmpty()) {
        qCritical("get device number failed. lm status[0x%X]", result);
        return ZV_DISK_ERR_NO_DISK;
    }
    if (candidates.size() > 1) {
        qInfo("%d security disks in public status: the user chooses.", static_cast<int>(candidates.size()));
        return ZV_DISK_ERR_SEVERAL_DISKS;
    }
    return take_disk(candidates.first());
}

int ZVSecurityDisk::get_disk_sn(const char *v_path, char *v_sn)
{
    uint8_t page[USER_DATA_SIZE];
    int status = read_identify(v_path, page);
    if (status != 0) {
        qCritical("get disk[%s] sn failed. ptl error[0x%x]", v_path, status);
        return ZV_DISK_ERR_GET_SN;
    }
    memcpy(v_sn, page + ZV_ID_SERIAL_OFFSET, ZV_ID_SERIAL_LEN);
    return ZV_DISK_OK;
}

int ZVSecurityDisk::get_password_status(PasswordStatus *v_status)
{
    uint8_t page[USER_DATA_SIZE];
    int status = read_identify(disk_name, page);
    if (status != 0) {
        qCritical("get disk[%s]  identify failed. ptl error:0x%X", disk_name, status);
        return ZV_DISK_ERR_IDENTIFY;
    }
    v_status->password_set = static_cast<int8_t>(page[ZV_ID_PASSWORD_SET_OFFSET]);
    v_status->error_times = static_cast<int8_t>(page[ZV_ID_TRIES_LEFT_OFFSET]);
    if (!has_signature(page)) {
        qCritical("disk[%s] is not zv security disk", disk_name);
        return ZV_DISK_ERR_NOT_SECURITY_DISK;
    }
    return ZV_DISK_OK;
}

int ZVSecurityDisk::set_password(QString v_password)
{
    _USER_DATA_ data;
    prepare(data, disk_name, "sendcmd", "setpwd");
    if (!put_password(data, v_password)) {
        if (!catalogue_readable()) {
            qCritical("set password refused: the catalogue %s cannot be read.", qUtf8Printable(catalogue_file()));
            return ZV_DISK_ERR_NO_CATALOGUE;
        }
        qCritical("set password refused: the password does not fit the command's field.");
        return ZV_DISK_ERR_PASSWORD_TOO_LONG;
    }
    const int status = send_cmd(&data);
    explicit_bzero(data.in_data, sizeof(data.in_data)); /* also where nothing was sent */
    if (status == 0)
        return ZV_DISK_OK;
    qCritical("set password disk[%s] failed. setpwd:%d.", disk_name, status);
    if (status == CMD_ERR_BUS_BUSY)
        return ZV_DISK_ERR_SERVICE_BUSY;
    return refused_to_user(status) ? ZV_DISK_ERR_NOT_AUTHORIZED : ZV_DISK_ERR_SET_PASSWORD;
}

int ZVSecurityDisk::verify_password(QString v_password)
{
    _USER_DATA_ data;
    prepare(data, disk_name, "sendcmd", "verifypwd");
    if (!put_password(data, v_password)) {
        if (!catalogue_readable()) {
            qCritical("verify password refused: the catalogue %s cannot be read.", qUtf8Printable(catalogue_file()));
            return ZV_DISK_ERR_NO_CATALOGUE;
        }
        qCritical("verify password refused: the password does not fit the command's field.");
        return ZV_DISK_ERR_PASSWORD_TOO_LONG;
    }
    int status = send_cmd(&data);
    explicit_bzero(data.in_data, sizeof(data.in_data)); /* also where nothing was sent */
    if (status != 0) {
        qCritical("verify password disk[%s] failed. verifypwd:%d.", disk_name, status);
        if (refused_to_user(status))
            return ZV_DISK_ERR_NOT_AUTHORIZED;
        /* Refused before it was sent: no try counted. */
        if (status == CMD_ERR_BUS_BUSY)
            return ZV_DISK_ERR_SERVICE_BUSY;
        /* Only the controller's own refusal is a wrong password. */
        if (refused_by_disk(status))
            return ZV_DISK_ERR_VERIFY;
        return unanswered(status) ? ZV_DISK_ERR_NO_ANSWER : ZV_DISK_ERR_UNREACHABLE;
    }
    status = reset(&data);
    if (status != 0) {
        qCritical("reset disk[%s] failed. reset:%d", disk_name, status);
        if (refused_to_user(status))
            return ZV_DISK_ERR_NOT_AUTHORIZED;
        return status == PTL_ERR_DISK_IN_USE ? ZV_DISK_ERR_IN_USE : ZV_DISK_ERR_RESTART;
    }
    return ZV_DISK_OK;
}

int ZVSecurityDisk::set_password_prompt(QString v_prompt)
{
    const QByteArray prompt = v_prompt.toUtf8();
    /* The prompt sector keeps 504 bytes; a longer prompt is refused whole
     * rather than cut inside a character. */
    if (prompt.size() > ZV_PROMPT_MAX_BYTES)
        return ZV_DISK_ERR_SET_PROMPT;
    _USER_DATA_ data;
    prepare(data, disk_name, "write", "writeparam");
    memcpy(data.in_data, prompt.constData(), static_cast<size_t>(prompt.size()));
    return write(&data) == 0 ? ZV_DISK_OK : ZV_DISK_ERR_SET_PROMPT;
}

int ZVSecurityDisk::get_password_prompt(QString &v_prompt)
{
    _USER_DATA_ data;
    prepare(data, disk_name, "read", "readparam");
    const int status = read(&data);
    if (status != 0)
        return status == CMD_ERR_BUS_BUSY ? ZV_DISK_ERR_SERVICE_BUSY : ZV_DISK_ERR_GET_PROMPT;
    const char *text = reinterpret_cast<const char *>(data.out_data);
    v_prompt = QString::fromUtf8(text, static_cast<int>(strnlen(text, sizeof(data.out_data))));
    return ZV_DISK_OK;
}

int ZVSecurityDisk::format_disk()
{
    int status = 0;
    for (int i = 0; i < ZV_FORMAT_TRIES; i++) {
        _USER_DATA_ data;
        memset(&data, 0, sizeof(data));
        data.dev_name = disk_name;
        status = format(&data);
        if (status == 0)
            return ZV_DISK_OK;
        qCritical("format disk[%s] failed. format:%d", disk_name, status);
        if (refused_to_user(status))
            return ZV_DISK_ERR_NOT_AUTHORIZED;
        QThread::sleep(ZV_FORMAT_RETRY_WAIT_S);
    }
    if (status == CMD_ERR_BUS_BUSY)
        return ZV_DISK_ERR_SERVICE_BUSY;
    return status == PTL_ERR_DISK_IN_USE ? ZV_DISK_ERR_IN_USE : status;
}

/* Whether the disk at v_path is known to be another disk than the one with
 * the serial number v_serial without asking it anything: the controller
 * gives its USB device the disk's own serial number, which the kernel read
 * when the disk arrived. Such a disk is not asked for its identify page,
 * which would wait behind whatever it is doing (another set-up's format
 * takes it for many seconds). */
static bool another_usb_disk(const char *v_path, const QString &v_serial)
{
    struct stat st;
    char usb_serial[ZV_ID_SERIAL_LEN * 2];
    if (stat(v_path, &st) != 0 || !S_ISBLK(st.st_mode) || !usb_serial_of(st.st_rdev, usb_serial, sizeof(usb_serial)))
        return false;
    return QString::fromLatin1(usb_serial).trimmed() != v_serial;
}

int ZVSecurityDisk::scan_disk_by_sn()
{
    lm_list disks;
    int lm_status = get_usb_disk(&disks);
    if (lm_status != LM_STATUS_SUCCESS) {
        qCritical("get disk queue failed. lm status[0x%X]", lm_status);
        lm_free_disk_list(&disks);
        return 1;
    }
    /* The disk's last name first: after a reset the disk is mostly back
     * under it, and then no other disk is asked (each may be busy with a
     * long command of its own, which its identify would wait behind). */
    const QString wanted = serial_text(reinterpret_cast<const uint8_t *>(disk_sn));
    auto is_ours = [this, &wanted](const char *v_path) {
        if (another_usb_disk(v_path, wanted))
            return false;
        char sn[ZV_ID_SERIAL_LEN];
        return get_disk_sn(v_path, sn) == ZV_DISK_OK && memcmp(sn, disk_sn, sizeof(sn)) == 0;
    };
    const char *found = nullptr;
    for (lm_list *link = disks.link_next; link != &disks && found == nullptr; link = link->link_next) {
        const char *path = lm_disk_of(link)->dev_path;
        if (strncmp(path, disk_name, sizeof(disk_name)) == 0 && is_ours(path))
            found = path;
    }
    for (lm_list *link = disks.link_next; link != &disks && found == nullptr; link = link->link_next) {
        const char *path = lm_disk_of(link)->dev_path;
        if (strncmp(path, disk_name, sizeof(disk_name)) != 0 && is_ours(path))
            found = path;
    }
    int result = 1;
    if (found != nullptr) {
        memset(disk_name, 0, sizeof(disk_name));
        memcpy(disk_name, found, strnlen(found, sizeof(disk_name) - 1));
        qDebug("scan disk name:%s", disk_name);
        result = 0;
    }
    lm_free_disk_list(&disks);
    return result;
}

int ZVSecurityDisk::wait_for_disk(bool v_unlocked, int v_timeout_ms)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (scan_disk_by_sn() == 0) {
            uint8_t page[USER_DATA_SIZE];
            /* Right after its reset the disk may still answer under its old
             * name, locked, before it leaves the bus. */
            if (!v_unlocked || (read_identify(disk_name, page) == 0 &&
                                get_le64(page + ZV_ID_SECTORS_OFFSET) > ZV_PUBLIC_MAX_SECTORS))
                return 0;
        }
        if (waited.elapsed() >= v_timeout_ms)
            break;
        QThread::msleep(ZV_DISK_POLL_MS);
    }
    qCritical("disk[%s] did not come back within %d ms.", disk_name, v_timeout_ms);
    return 1;
}

int ZVSecurityDisk::access_disk_status()
{
    uint8_t page[USER_DATA_SIZE];
    if (disk_name[0] == '\0' || read_identify(disk_name, page) == 0)
        return 1;
    /* A disk that is slow to answer (or a busy service) is still there
     * while its node is: only a disk that has gone ends the program. */
    struct stat st;
    if (stat(disk_name, &st) == 0 && S_ISBLK(st.st_mode)) {
        /* Info, not warning: the log keeps critical, info and debug lines. */
        qInfo("disk[%s] did not answer; it is still present.", disk_name);
        return 1;
    }
    qCritical("disk is not exist. application exit.");
    if (watchdog)
        exit();
    return 0;
}

void ZVSecurityDisk::set_watchdog(bool v_on)
{
    watchdog = v_on;
}

void ZVSecurityDisk::set_drive(const QString &v_drive)
{
    drive = v_drive;
}

char *ZVSecurityDisk::get_disk_name()
{
    return disk_name;
}

void ZVSecurityDisk::exit()
{
    /* Queued to the application's own thread: the watchdog calls this.
     * exit, not quit: since Qt 6 quit first asks every window to close,
     * and the main window refuses while the set-up or a login runs, which
     * would keep the program going after it decided to end. */
    QCoreApplication *app = QCoreApplication::instance();
    if (app != nullptr)
        QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void ZVSecurityDisk::run()
{
    for (;;) {
        QThread::msleep(ZV_WATCHDOG_PERIOD_MS);
        if (watchdog)
            GetInstance()->access_disk_status();
    }
}
