/*
 * The four data methods of the disk service (getidentify, read, write,
 * send_cmd): every check on what arrived over the bus, the match against
 * the installed command catalogue, then one operation of the SCSI-ATA
 * transport on a freshly opened device.
 */
#ifndef SERVICE_DISK_REQUEST_H
#define SERVICE_DISK_REQUEST_H

#include <QByteArray>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "catalogue_entry.h"
#include "disk_access.h"
#include "service_action.h"

enum data_method {
    METHOD_GETIDENTIFY,
    METHOD_READ,
    METHOD_WRITE,
    METHOD_SEND_CMD,
};

/* Largest data area the service allocates or accepts for one command. */
#define SERVICE_MAX_BUFFER_LEN (1024u * 1024u)
/* Longest time limit a caller may ask for, in seconds: the service serves
 * one call at a time, so one command must not hold it for long. */
#define SERVICE_MAX_TIMEOUT_S 600u

/* A data method that passed every check: the service's copy of the record,
 * the catalogue entry it is, and what it does to the disk. */
struct data_request {
    data_method method;
    PROTOCOL_CMD_S cmd;
    std::string subname;
    service_action action;
};

/**
 * Checks a data method's arguments without touching any device: the sizes
 * first (a device name of at most DEVICE_PATH_MAX bytes, a record of exactly
 * 600, no indata for getidentify and read), then the device name, the
 * record's caps, and that the record is a command of the
 * catalogue for this method with exactly its entry's buffer_len and time
 * limit, and (write, send_cmd) exactly buffer_len bytes of data.
 * getidentify is matched against the catalogue's IDENTIFY DEVICE entry by
 * length and time limit (the transport always sends IDENTIFY DEVICE).
 * @return 0 with v_request filled, or the refusal (55 to 57, 70, 71)
 */
PROTOCOL_STATUS check_data_method(const disk_access *v_access, const std::vector<catalogue_command> &v_catalogue,
                                  data_method v_method, const QByteArray &v_devname, const QByteArray &v_inbuf,
                                  const QByteArray &v_indata, data_request &v_request);

/* Runs a checked request: opens the device, checks it is the secure disk
 * (but for getidentify), runs the operation and closes the device. Returns
 * 0 or a non-zero status (protocol_type.h); outdata is set only on success,
 * and only for a command that reads from the disk (getidentify, and read
 * or send_cmd with data from the device). */
PROTOCOL_STATUS execute_data_method(const disk_access *v_access, const QByteArray &v_devname,
                                    data_request &v_request, const QByteArray &v_indata, QByteArray &v_outdata);

/* The same on a descriptor the caller opened (and closes): the disk a
 * polkit answer was about, opened before polkit was asked. */
PROTOCOL_STATUS execute_data_method_on(const disk_access *v_access, int v_handle, data_request &v_request,
                                       const QByteArray &v_indata, QByteArray &v_outdata);

/* The device-name check shared by every method: no NUL inside, then the
 * access table's own check. */
PROTOCOL_STATUS check_device_name(const disk_access *v_access, const QByteArray &v_devname);

/* The installed catalogue: <directory of the running executable>/../lib/
 * zvsecurity/SecurityCmd.xml, never a path a caller could name. */
std::string installed_catalogue_path();

/* A catalogue file, parsed once and again only when the file changed (its
 * inode, size, modification or change time). */
class catalogue_cache
{
public:
    explicit catalogue_cache(const std::string &v_path);
    /* The entries, or NULL when the file cannot be read or parsed. */
    const std::vector<catalogue_command> *get();
    const std::string &path() const { return path_; }

private:
    std::string path_;
    struct stat stat_;
    bool read_ = false;
    std::vector<catalogue_command> commands_;
};

#endif /* SERVICE_DISK_REQUEST_H */
