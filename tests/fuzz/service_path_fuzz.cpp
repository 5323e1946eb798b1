// Fuzz target over the disk service's whole request path: hostile device
// names, command records and data go through the service's checks (name,
// record, the catalogue's allow-list), the real SCSI-ATA transport and its
// command-block builders, and the real SG_IO call, which this program turns
// (with the linker's --wrap=ioctl) into the simulated disk's SG_IO handling:
// the kernel's header checks, the USB bridge's SAT parser and the secure
// controller, all linked in and held in memory.
//
// Besides the shipped catalogue, an input may bring one catalogue entry of
// its own (an administrator's catalogue can hold anything), so that any
// record, raw command blocks included, reaches the builders and the bridge.
//
// The disk's name may come to name another disk (another disk sequence
// number) from any open on, and its exclusive open may be refused, so that
// reset's hold and identity checks meet every outcome.
//
// Checked on every input: no descriptor left open, no data with a failure,
// exactly buffer_len bytes on success, with the shipped catalogue that
// nothing but the catalogue's commands reached the disk, and that no reset
// was sent once the name had been seen naming another disk.
#include <fuzzer/FuzzedDataProvider.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <stdarg.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "controller_datasheet.h"
#include "disk_format.h"
#include "disk_request.h"
#include "disk_reset.h"
#include "sg_io_emulation.h"

extern "C" int __real_ioctl(int fd, unsigned long request, ...);

namespace {

const char kDiskName[] = "/dev/sdzz";

// The simulated disk: its state and its data area, fresh for every input.
class MemoryMedia : public zvsim::DiskMedia {
public:
    bool read(uint64_t lba, uint32_t count, uint8_t *out) override
    {
        for (uint32_t i = 0; i < count; i++) {
            auto it = sectors_.find(lba + i);
            if (it == sectors_.end())
                memset(out + i * 512, 0, 512);
            else
                memcpy(out + i * 512, it->second.data(), 512);
        }
        return true;
    }
    bool write(uint64_t lba, uint32_t count, const uint8_t *in) override
    {
        for (uint32_t i = 0; i < count; i++)
            sectors_[lba + i].assign(in + i * 512, in + (i + 1) * 512);
        return true;
    }
    void wipe_private(zvsim::DiskState &s) override
    {
        sectors_.clear();
        s.verified = false;
    }
    void clear() { sectors_.clear(); }

private:
    std::map<uint64_t, std::vector<uint8_t>> sectors_;
};

zvsim::DiskState g_state;
MemoryMedia g_media;
// The disk sequence numbers of our disk and of the one that takes its name.
const uint64_t kDiskSeq = 41;
const uint64_t kOtherSeq = 42;
std::map<int, uint64_t> g_disk_fds; // descriptors the service opened on the name, and the disk each reached
int g_open_handles = 0;
int g_opens = 0;            // opens of the name so far
int g_other_from = -1;      // from this open on the name is another disk's (-1: never)
bool g_exclusive_busy = false;
bool g_seen_other = false;  // an open reached the other disk
std::vector<std::vector<uint8_t>> g_blocks; // command blocks the disk received

PROTOCOL_STATUS fuzz_check_device(const char *path)
{
    if (!is_plain_device_path(path))
        return PTL_ERR_BAD_DEVICE_NAME;
    return strcmp(path, kDiskName) == 0 ? PTL_SUCCESS : PTL_SERVICE_OPEN_FAILED;
}

int fuzz_open(const char *path)
{
    if (strcmp(path, kDiskName) != 0 || !g_state.present) {
        errno = ENOENT;
        return -1;
    }
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const bool other = g_other_from >= 0 && g_opens >= g_other_from;
    g_opens++;
    g_seen_other = g_seen_other || other;
    g_disk_fds[fd] = other ? kOtherSeq : kDiskSeq;
    g_open_handles++;
    return fd;
}

int fuzz_open_exclusive(const char *path)
{
    if (g_exclusive_busy) {
        errno = EBUSY;
        return -1;
    }
    return fuzz_open(path);
}

void fuzz_close(int handle)
{
    if (g_disk_fds.erase(handle) != 0) {
        close(handle);
        g_open_handles--;
    }
}

disk_access fuzz_disk()
{
    disk_access access = g_system_disks; // the real transport and reset
    access.check_device = fuzz_check_device;
    access.open = fuzz_open;
    access.open_exclusive = fuzz_open_exclusive;
    access.close = fuzz_close;
    return access;
}

void fresh_disk(FuzzedDataProvider &in)
{
    g_state = zvsim::DiskState();
    g_state.dev = kDiskName;
    g_state.serial = "ZVFUZZ000001";
    g_state.mode = zvsim::BackingMode::Image;
    g_state.public_sectors = 0x8000;
    g_state.private_sectors = 0x100000;
    g_state.present = true;
    if (in.ConsumeBool()) {
        g_state.password_set = true;
        g_state.password.assign(32, 0);
        memcpy(g_state.password.data(), "Passw0rd1", 9);
        g_state.tries_left = in.ConsumeIntegralInRange<int>(0, g_state.tries_max);
        g_state.unlocked = in.ConsumeBool();
        g_state.verified = g_state.unlocked;
    }
    g_media.clear();
    g_blocks.clear();
    g_opens = 0;
    g_other_from = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(0, 4) : -1;
    g_exclusive_busy = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    g_seen_other = false;
}

const std::vector<catalogue_command> &shipped_catalogue()
{
    static std::vector<catalogue_command> commands;
    static bool loaded = catalogue_read_commands(ZV_SECURITY_CMD_XML, commands);
    if (!loaded || commands.empty())
        __builtin_trap(); // the fuzz target needs the catalogue
    return commands;
}

QByteArray take_bytes(FuzzedDataProvider &in, size_t max)
{
    std::string s = in.ConsumeRandomLengthString(max);
    return QByteArray(s.data(), static_cast<int>(s.size()));
}

// A record: one of the catalogue's with fuzzed bytes laid over it, or
// bytes of the input alone.
QByteArray take_record(FuzzedDataProvider &in)
{
    if (in.ConsumeBool())
        return take_bytes(in, 700);
    const std::vector<catalogue_command> &shipped = shipped_catalogue();
    PROTOCOL_CMD_S cmd = shipped[in.ConsumeIntegralInRange<size_t>(0, shipped.size() - 1)].record;
    uint8_t *bytes = reinterpret_cast<uint8_t *>(&cmd);
    int changes = in.ConsumeIntegralInRange<int>(0, 6);
    for (int i = 0; i < changes; i++)
        bytes[in.ConsumeIntegralInRange<size_t>(0, 99)] = in.ConsumeIntegral<uint8_t>();
    if (in.ConsumeBool())
        cmd.buffer_len = in.ConsumeIntegralInRange<uint32_t>(0, 1024);
    if (in.ConsumeBool())
        cmd.timeout = in.ConsumeIntegralInRange<uint32_t>(0, 20);
    return QByteArray(reinterpret_cast<const char *>(&cmd), sizeof(cmd));
}

// The command blocks the shipped catalogue can produce: ATA PASS-THROUGH
// (16) of IDENTIFY DEVICE, the password commands, READ / WRITE DMA, and
// the vendor reset.
bool is_catalogue_block(const std::vector<uint8_t> &cdb)
{
    if (cdb.size() == 16 && cdb[0] == 0xEE && cdb[1] == 0xB0)
        return true;
    if (cdb.size() != 16 || cdb[0] != 0x85)
        return false;
    switch (cdb[14]) {
    case 0xEC: // IDENTIFY DEVICE
    case 0xFA: // SET PASSWORD
    case 0xFB: // VERIFY PASSWORD
    case 0xC8: // READ DMA
    case 0xCA: // WRITE DMA
        return true;
    default:
        return false;
    }
}

// A record that passed: its buffer_len and time limit are those of an entry
// of the method's kind, and write and send_cmd brought exactly that much data.
bool pinned_to_catalogue(const std::vector<catalogue_command> &catalogue, const data_request &request,
                         const QByteArray &indata)
{
    if ((request.method == METHOD_WRITE || request.method == METHOD_SEND_CMD) &&
        indata.size() != static_cast<int>(request.cmd.buffer_len))
        return false;
    for (const catalogue_command &entry : catalogue)
        if (entry.subname == request.subname && entry.record.buffer_len == request.cmd.buffer_len &&
            entry.record.timeout == request.cmd.timeout)
            return true;
    return false;
}

} // namespace

// Every ioctl of the service's code: SG_IO on the disk's descriptor goes to
// the simulated disk; anything else to the system.
extern "C" int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    auto disk = g_disk_fds.find(fd);
    if (disk != g_disk_fds.end() && request == BLKGETDISKSEQ) {
        *static_cast<__u64 *>(arg) = disk->second;
        return 0;
    }
    if (disk != g_disk_fds.end() && request == SG_IO) {
        sg_io_hdr *h = static_cast<sg_io_hdr *>(arg);
        if (h != nullptr && h->cmdp != nullptr && h->cmd_len <= 32)
            g_blocks.emplace_back(h->cmdp, h->cmdp + h->cmd_len);
        if (h != nullptr && h->cmdp != nullptr && h->cmd_len == 16 && h->cmdp[0] == 0xEE && g_seen_other &&
            g_other_from > 0)
            __builtin_trap(); // a reset sent after the name was seen naming another disk
        zvsim::BridgeResult result;
        int err = zvsim::sg_io_in_memory(h, g_state, g_media, &result);
        if (result.leave_bus)
            g_state.unlocked = g_state.verified; // back at once, as after re-enumeration
        if (err != 0) {
            errno = err;
            return -1;
        }
        return 0;
    }
    return __real_ioctl(fd, request, arg);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const disk_access disk = fuzz_disk();
    FuzzedDataProvider in(data, size);
    fresh_disk(in);

    const int method = in.ConsumeIntegralInRange<int>(0, 7);
    const QByteArray devname = in.ConsumeIntegralInRange<int>(0, 3) != 0 ? QByteArray(kDiskName) : take_bytes(in, 48);
    const QByteArray inbuf = take_record(in);

    // The catalogue: the shipped one, or that with one entry of the input's.
    std::vector<catalogue_command> catalogue = shipped_catalogue();
    const bool own_entry = in.ConsumeIntegralInRange<int>(0, 3) == 0;
    if (own_entry && inbuf.size() >= static_cast<int>(sizeof(PROTOCOL_CMD_S))) {
        catalogue_command entry;
        entry.category = static_cast<catalogue_category>(in.ConsumeIntegralInRange<int>(0, CATEGORY_SENDCMD));
        entry.subname = in.ConsumeBool() ? "verifypwd" : "other";
        memcpy(&entry.record, inbuf.constData(), sizeof(entry.record));
        entry.record.buffer_len = in.ConsumeIntegralInRange<uint32_t>(0, 4096);
        entry.record.timeout = in.ConsumeIntegralInRange<uint32_t>(0, 60);
        catalogue.push_back(entry);
    }
    const QByteArray indata = take_bytes(in, 4096);
    QByteArray outdata;

    PROTOCOL_STATUS status = PTL_SUCCESS;
    switch (method) {
    case METHOD_GETIDENTIFY:
    case METHOD_READ:
    case METHOD_WRITE:
    case METHOD_SEND_CMD:
    {
        // The service's own order: every check, then (after polkit) the device.
        data_request request;
        status = check_data_method(&disk, catalogue, static_cast<data_method>(method), devname, inbuf, indata,
                                   request);
        if (status != PTL_SUCCESS)
            break;
        if (!pinned_to_catalogue(catalogue, request, indata))
            __builtin_trap(); // a record that differs from its entry passed
        status = execute_data_method(&disk, devname, request, indata, outdata);
        if (request.cmd.buffer != NULL)
            __builtin_trap(); // the service's data area left behind in the record
        break;
    }
    case 4:
        status = reset_disk(&disk, devname);
        break;
    case 5:
        // format sleeps and runs tools; its argument check is the
        // device-name check shared with the other methods.
        status = check_device_name(&disk, devname);
        break;
    case 6: {
        // The serial number polkit is told, from whatever page a disk gave.
        uint8_t page[IDENTIFY_PAGE_SIZE] = {0};
        const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(sizeof(page));
        std::copy(bytes.begin(), bytes.end(), page);
        const std::string serial = ata_serial_of(page);
        if (serial.size() > IDENTIFY_SERIAL_LEN)
            __builtin_trap();
        for (char c : serial)
            if (c < 0x20 || c > 0x7E)
                __builtin_trap(); // what a rule and the log see is printable text
        if (!serial.empty() && (serial.front() == ' ' || serial.back() == ' '))
            __builtin_trap();
        break;
    }
    default: {
        // Any completion of the reset: success only for GOOD or the disk leaving.
        const int error = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<int>(1, 140);
        const unsigned host = in.ConsumeIntegral<uint8_t>();
        const unsigned driver = in.ConsumeIntegral<uint8_t>();
        const unsigned scsi = in.ConsumeIntegral<uint8_t>();
        const bool left = error == ENODEV || (error == 0 && host == 0x01);
        const bool good = error == 0 && host == 0 && (driver & 0x0F & ~0x08u) == 0 && scsi == 0;
        if ((vendor_reset_status(error, host, driver, scsi) == PTL_SUCCESS) != (left || good))
            __builtin_trap(); // a failure answered as success, or the reverse
        break;
    }
    }

    if (g_open_handles != 0)
        __builtin_trap(); // a descriptor left open
    if (status != PTL_SUCCESS && !outdata.isEmpty())
        __builtin_trap(); // data returned with a failure
    if (status == PTL_SUCCESS && method <= METHOD_SEND_CMD && method != METHOD_WRITE) {
        PROTOCOL_CMD_S cmd;
        memcpy(&cmd, inbuf.constData(), sizeof(cmd));
        if (outdata.size() != static_cast<int>(cmd.buffer_len))
            __builtin_trap(); // exactly buffer_len bytes on success
    }
    if (!own_entry)
        for (const std::vector<uint8_t> &cdb : g_blocks)
            if (!is_catalogue_block(cdb))
                __builtin_trap(); // a command outside the catalogue reached the disk
    return 0;
}
