/*
 * The data methods of the disk service. The caller is not trusted: the
 * record is copied into a buffer of the service's own, its lengths are
 * checked against what was received, it must be one of the commands of the
 * installed catalogue, and only the record's handle and buffer are replaced
 * before the transport sees it.
 */
#include "disk_request.h"

#include <limits.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <vector>

PROTOCOL_STATUS check_device_name(const disk_access *v_access, const QByteArray &v_devname)
{
    if (v_devname.size() > DEVICE_PATH_MAX || v_devname.contains('\0'))
        return PTL_ERR_BAD_DEVICE_NAME;
    return v_access->check_device(v_devname.constData());
}

static PTL_OPERATION operation_of(PPROTOCOL_FUNC_S v_table, data_method v_method)
{
    switch (v_method) {
    case METHOD_GETIDENTIFY:
        return v_table->identify;
    case METHOD_READ:
        return v_table->read;
    case METHOD_WRITE:
        return v_table->write;
    case METHOD_SEND_CMD:
        return v_table->send_cmd;
    }
    return NULL;
}

/* write and send_cmd move the caller's indata; the other two a zeroed area
 * of the service's own. */
static bool uses_indata(data_method v_method)
{
    return v_method == METHOD_WRITE || v_method == METHOD_SEND_CMD;
}

static PROTOCOL_STATUS check_record(const PROTOCOL_CMD_S &v_cmd, data_method v_method, const QByteArray &v_indata)
{
    if (v_cmd.timeout > SERVICE_MAX_TIMEOUT_S)
        return PTL_ERR_BAD_RECORD;
    if (v_cmd.buffer_len > SERVICE_MAX_BUFFER_LEN)
        return PTL_ERR_BAD_DATA_LENGTH;
    if (uses_indata(v_method) && v_cmd.buffer_len > (uint32_t)v_indata.size())
        return PTL_ERR_BAD_DATA_LENGTH;
    return PTL_SUCCESS;
}

/* The catalogue's entry for IDENTIFY DEVICE, which getidentify stands for. */
#define IDENTIFY_SUBNAME "identify"

/* The catalogue category a method's record must come from. */
static catalogue_category category_of(data_method v_method)
{
    switch (v_method) {
    case METHOD_READ:
        return CATEGORY_READ;
    case METHOD_WRITE:
        return CATEGORY_WRITE;
    case METHOD_GETIDENTIFY:
    case METHOD_SEND_CMD:
        break;
    }
    return CATEGORY_SENDCMD;
}

static bool is_identify_entry(const catalogue_command &v_entry)
{
    return v_entry.category == CATEGORY_SENDCMD && v_entry.subname == IDENTIFY_SUBNAME;
}

/* The command the record is: its parameters and direction equal an entry's,
 * byte for byte (so a raw command block, another ATA command, LBA, feature,
 * count, register or direction matches nothing). */
static const catalogue_command *find_entry(const std::vector<catalogue_command> &v_catalogue, data_method v_method,
                                           const PROTOCOL_CMD_S &v_cmd)
{
    for (const catalogue_command &entry : v_catalogue) {
        if (v_method == METHOD_GETIDENTIFY) {
            if (is_identify_entry(entry))
                return &entry;
            continue;
        }
        if (entry.category == category_of(v_method) && entry.record.data_to == v_cmd.data_to &&
            memcmp(&entry.record.u, &v_cmd.u, sizeof(v_cmd.u)) == 0)
            return &entry;
    }
    return NULL;
}

static service_action action_of(data_method v_method, const catalogue_command &v_entry)
{
    switch (v_method) {
    case METHOD_GETIDENTIFY:
    case METHOD_READ:
        return ACTION_READ_STATE;
    case METHOD_WRITE:
        return ACTION_CHANGE;
    case METHOD_SEND_CMD:
        break;
    }
    if (is_identify_entry(v_entry))
        return ACTION_READ_STATE;
    if (v_entry.subname == "verifypwd")
        return ACTION_UNLOCK;
    return ACTION_CHANGE;
}

PROTOCOL_STATUS check_data_method(const disk_access *v_access, const std::vector<catalogue_command> &v_catalogue,
                                  data_method v_method, const QByteArray &v_devname, const QByteArray &v_inbuf,
                                  const QByteArray &v_indata, data_request &v_request)
{
    /* The sizes first: nothing of a call larger than the contract allows
     * is looked at further. */
    if (v_devname.size() > DEVICE_PATH_MAX)
        return PTL_ERR_BAD_DEVICE_NAME;
    if (v_inbuf.size() != (int)sizeof(PROTOCOL_CMD_S))
        return PTL_ERR_BAD_RECORD;
    if (uses_indata(v_method) ? v_indata.size() > (int)SERVICE_MAX_BUFFER_LEN : !v_indata.isEmpty())
        return PTL_ERR_BAD_DATA_LENGTH;
    PROTOCOL_STATUS status = check_device_name(v_access, v_devname);
    if (status == PTL_SERVICE_OPEN_FAILED)
        syslog(LOG_WARNING, "getFd info open disk handle failed");
    if (status != PTL_SUCCESS)
        return status;

    PROTOCOL_CMD_S &cmd = v_request.cmd;
    memcpy(&cmd, v_inbuf.constData(), sizeof(cmd));
    status = check_record(cmd, v_method, v_indata);
    if (status != PTL_SUCCESS)
        return status;

    const catalogue_command *entry = find_entry(v_catalogue, v_method, cmd);
    if (entry == NULL)
        return PTL_ERR_NOT_IN_CATALOGUE;
    /* Pinned, not capped: a data-out command without its data, or a time
     * limit of 0 that the kernel would turn into its own 60 s, is no
     * command of the catalogue. */
    if (cmd.buffer_len != entry->record.buffer_len || cmd.timeout != entry->record.timeout)
        return PTL_ERR_PAST_CATALOGUE;
    if (uses_indata(v_method) && (uint32_t)v_indata.size() != cmd.buffer_len)
        return PTL_ERR_PAST_CATALOGUE;
    if (v_method == METHOD_GETIDENTIFY)
        memset(&cmd.u, 0, sizeof(cmd.u)); /* the transport sends IDENTIFY DEVICE of its own */

    v_request.method = v_method;
    v_request.subname = entry->subname;
    v_request.action = action_of(v_method, *entry);
    return PTL_SUCCESS;
}

PROTOCOL_STATUS execute_data_method(const disk_access *v_access, const QByteArray &v_devname,
                                    data_request &v_request, const QByteArray &v_indata, QByteArray &v_outdata)
{
    int handle = v_access->open(v_devname.constData());
    if (handle == -1) {
        syslog(LOG_WARNING, "getFd info open disk handle failed");
        return PTL_SERVICE_OPEN_FAILED;
    }
    PROTOCOL_STATUS status = execute_data_method_on(v_access, handle, v_request, v_indata, v_outdata);
    v_access->close(handle);
    return status;
}

PROTOCOL_STATUS execute_data_method_on(const disk_access *v_access, int v_handle, data_request &v_request,
                                       const QByteArray &v_indata, QByteArray &v_outdata)
{
    PROTOCOL_CMD_S &cmd = v_request.cmd;
    const data_method method = v_request.method;
    const uint32_t buffer_len = cmd.buffer_len;

    /* The data area: a copy of indata, or zeros; never shorter than buffer_len. */
    std::vector<uint8_t> data;
    if (uses_indata(method))
        data.assign(v_indata.constData(), v_indata.constData() + v_indata.size());
    else
        data.assign(buffer_len, 0);

    PROTOCOL_STATUS status = PTL_SUCCESS;
    if (method != METHOD_GETIDENTIFY)
        status = check_secure_disk(v_access, v_handle);
    if (status == PTL_SUCCESS) {
        cmd.handle = v_handle;
        cmd.buffer = data.empty() ? NULL : data.data();
        status = operation_of(v_access->transport(), method)(&cmd);
    }

    /* Only what the disk sent back goes back: the area of a command that
     * sends data (a password) stays in the service. */
    if (status == PTL_SUCCESS && (method == METHOD_GETIDENTIFY || cmd.data_to == DATA_FROM_DEV))
        v_outdata = QByteArray(reinterpret_cast<const char *>(data.data()), (int)buffer_len);
    /* The area held a password or a prompt; it is not left to the heap. */
    if (!data.empty())
        explicit_bzero(data.data(), data.size());
    cmd.buffer = NULL;
    return status;
}

std::string installed_catalogue_path()
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0)
        return std::string();
    std::string path(exe, (size_t)n);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return path.substr(0, slash) + "/../lib/zvsecurity/SecurityCmd.xml";
}

/* The same file, unchanged: the same inode, size and change times. */
static bool same_file(const struct stat &v_a, const struct stat &v_b)
{
    return v_a.st_dev == v_b.st_dev && v_a.st_ino == v_b.st_ino && v_a.st_size == v_b.st_size &&
           v_a.st_mtim.tv_sec == v_b.st_mtim.tv_sec && v_a.st_mtim.tv_nsec == v_b.st_mtim.tv_nsec &&
           v_a.st_ctim.tv_sec == v_b.st_ctim.tv_sec && v_a.st_ctim.tv_nsec == v_b.st_ctim.tv_nsec;
}

catalogue_cache::catalogue_cache(const std::string &v_path) : path_(v_path)
{
    memset(&stat_, 0, sizeof(stat_));
}

const std::vector<catalogue_command> *catalogue_cache::get()
{
    struct stat now;
    if (stat(path_.c_str(), &now) != 0) {
        read_ = false;
        return NULL;
    }
    if (read_ && same_file(now, stat_))
        return &commands_;
    commands_.clear();
    read_ = catalogue_read_commands(path_.c_str(), commands_);
    stat_ = now;
    return read_ ? &commands_ : NULL;
}
