/*
 * The registry of transports, device handles, and the identify helpers of
 * the disk protocol library.
 */
#include "protocol_interface.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "common.h"
#include "linux/linux_nvme.h"
#include "linux/linux_scsi.h"
#include "linux/linux_scsi_ata.h"

// Keeps one operation table per protocol selector, filled with the SCSI-ATA, SCSI and NVMe
// transports on the first lookup, and builds the identify helpers on those tables.
// ptl_get_identify opens its own shared handle on the named device, runs the transport's identify
// into a local 4096-byte buffer and copies out a slice. ptl_check_secure_disk instead reuses the
// caller's open handle. get_capcity only decodes identify data already read.
const char PROTOCOL_INTERFACE_VERSION[] = "libprotocol_interface version:1.1.0 (2020-08-24 05:36:05 PM)";

#define IDENTIFY_BUFFER_SIZE 4096
#define IDENTIFY_TIMEOUT_S   10

// Indexed by the table's own ptl value; a slot stays null until a transport registers for it.
static PPROTOCOL_FUNC_S g_ptl_array[SELECT_PTL_END];
static bool g_registered = false;

int open_disk_handle(const char *v_disk_name, int v_share)
{
    int flags = O_RDWR | O_CLOEXEC;
    // With O_EXCL, Linux refuses to open a block device that is mounted or held exclusively by
    // another opener.
    if (v_share != 1)
        flags |= O_EXCL;
    return open(v_disk_name, flags);
}

void close_disk_handle(int v_handle)
{
    close(v_handle);
}

void register_protocol(PPROTOCOL_FUNC_S v_protocol_func)
{
    if (v_protocol_func == NULL || v_protocol_func->ptl >= SELECT_PTL_END)
        return;
    g_ptl_array[v_protocol_func->ptl] = v_protocol_func;
}

PPROTOCOL_FUNC_S get_protocol_func(SELECT_PROTOCOL_TYPE ptl)
{
    // The flag is set before the register calls, so every later call skips straight to the lookup.
    if (!g_registered) {
        g_registered = true;
        register_scsi_ata();
        register_scsi();
        register_nvme();
    }
    if (ptl >= SELECT_PTL_END)
        return NULL;
    return g_ptl_array[ptl];
}

PROTOCOL_STATUS ptl_not_supported(const PPROTOCOL_CMD_S)
{
    return PTL_ERR_NOT_SUPPORTED;
}

static bool is_nvme_selector(SELECT_PROTOCOL_TYPE ptl)
{
    return ptl == SELECT_NVME_TYPE || ptl == SELECT_JMS583_NVME_TYPE;
}

PROTOCOL_STATUS ptl_get_identify(PIDENTIFY_PARAMETER arg)
{
    uint8_t buffer[IDENTIFY_BUFFER_SIZE];
    PROTOCOL_CMD_S cmd;
    memset(buffer, 0, sizeof(buffer));
    memset(&cmd, 0, sizeof(cmd));

    PPROTOCOL_FUNC_S table = get_protocol_func(arg->ptl);
    if (table == NULL)
        return PTL_ERR_NOT_SUPPORTED;

    uint32_t buffer_len = is_nvme_selector(arg->ptl) ? NVME_IDENTIFY_SIZE : ATA_IDENTIFY_SIZE;
    // A copy_len of 0 means the whole page for the selector: the NVMe or the ATA identify size.
    uint64_t copy_len = arg->copy_len != 0 ? arg->copy_len : buffer_len;
    // Swapping works on whole 16-bit words, so an odd length is rounded up. For example, copy_len
    // 41 touches 42 bytes, and offset 4060 with 42 touched bytes passes the check because 4102 is
    // not checked against... rather, 4060 + 42 = 4102 exceeds 4096 and is refused.
    uint64_t touched = arg->reversal ? (copy_len + 1) & ~1ull : copy_len;
    if ((uint64_t)arg->offset + touched > sizeof(buffer))
        return PTL_ERR_IDENTIFY_RANGE;

    int handle = open_disk_handle(arg->name, 1);
    if (handle == -1)
        return PTL_ERR_NO_HANDLE;

    cmd.buffer = buffer;
    cmd.buffer_len = buffer_len;
    if (is_nvme_selector(arg->ptl)) {
        cmd.u.identify.nvme.cns = 1; /* identify controller */
        cmd.u.identify.nvme.nsid = 0;
    }
    cmd.data_to = DATA_FROM_DEV;
    cmd.timeout = IDENTIFY_TIMEOUT_S;
    cmd.handle = handle;
    PROTOCOL_STATUS status = table->identify(&cmd);

    if (status == PTL_SUCCESS) {
        // The swap happens in place before the copy, so the padding byte of an odd slice is
        // swapped but never copied.
        if (arg->reversal)
            swap2bit(buffer + arg->offset, (uint32_t)touched);
        arg->copy_len = (uint32_t)copy_len;
        memcpy(arg->data, buffer + arg->offset, copy_len);
    }
    close_disk_handle(handle);
    return status;
}

PROTOCOL_STATUS ptl_check_secure_disk(SELECT_PROTOCOL_TYPE ptl, int v_handle)
{
    PPROTOCOL_FUNC_S table = get_protocol_func(ptl);
    if (table == NULL)
        return PTL_ERR_NOT_SUPPORTED;
    // No ATA page exists for the NVMe selectors, so nothing is sent to the disk.
    if (is_nvme_selector(ptl))
        return PTL_ERR_NOT_SECURE_DISK;

    uint8_t page[ATA_IDENTIFY_SIZE];
    PROTOCOL_CMD_S cmd;
    memset(page, 0, sizeof(page));
    memset(&cmd, 0, sizeof(cmd));
    cmd.handle = v_handle;
    cmd.buffer = page;
    cmd.buffer_len = sizeof(page);
    cmd.data_to = DATA_FROM_DEV;
    cmd.timeout = IDENTIFY_TIMEOUT_S;
    if (table->identify(&cmd) != PTL_SUCCESS)
        return PTL_ERR_NOT_SECURE_DISK;
    if (get_le16(page + ATA_ID_SECURE_DISK_SIGNATURE_OFFSET) != ATA_ID_SECURE_DISK_SIGNATURE)
        return PTL_ERR_NOT_SECURE_DISK;
    return PTL_SUCCESS;
}

uint64_t get_capcity(SELECT_PROTOCOL_TYPE ptl, const uint8_t *id)
{
    if (is_nvme_selector(ptl))
        return get_le32(id + NVME_IDENTIFY_CAPACITY_OFFSET);

    IDENTIFY_DATA_SATA page;
    memcpy(&page, id, sizeof(page));

    if ((page.Capabilities & (1u << 9)) == 0)
        return 0;
    uint64_t lba28 = page.TotalAddressableSectors;
    // The 48-bit count counts only when the word is marked valid (bits 15:14 equal 01) and bit 10,
    // the 48-bit address feature, is set.
    uint64_t lba48 = (page.CommandSetSupport & 0xC400) == 0x4400 ? page.NumOfLogicSector : 0;
    if (lba28 == 0 && lba48 == 0)
        return 0;

    uint64_t sector_size = 512;
    // Logical sectors larger than 512 bytes apply only when the word is valid and bit 12 is set.
    // The size is words per sector times two, so 2048 words gives 4096 bytes.
    if ((page.PhysicalLogicalSectorSize & 0xC000) == 0x4000 && (page.PhysicalLogicalSectorSize & (1u << 12)))
        sector_size = ((uint64_t)page.WordsPerLogicalSector[1] * 65536 + page.WordsPerLogicalSector[0]) * 2;

    // The sector size only steers the choice and is never returned. For example, lba28 0x0FFFFFFF
    // and lba48 0x1D1C1116 return lba48.
    if (lba48 >= lba28 || (lba48 != 0 && sector_size > 512))
        return lba48;
    return lba28;
}

PROTOCOL_STATUS ptl_get_disk_info(PDISK_INFO_PARAMETER)
{
    return PTL_ERR_NOT_SUPPORTED;
}
