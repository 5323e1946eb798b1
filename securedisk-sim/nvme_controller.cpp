// The NVMe kind's controller (see nvme_controller.h and chapter 5 of
// DATASHEET.md).
#include "nvme_controller.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "byte_order.h"
#include "controller_datasheet.h"
#include "identify_page.h"
#include "sim_util.h"

namespace zvsim {

namespace {
using Page = std::vector<uint8_t>;

// Success results carry only a byte count: reads hand back the bytes copied to the host, while
// writes and commands without data pass 0. The status is left at NvmeResult's default.
NvmeResult success(uint32_t transferred = 0) {
    NvmeResult r;
    r.transferred = transferred;
    return r;
}

// Callers pass the bare status code; every failure built here also has the do-not-retry bit set,
// so the host sees status | kDnr.
NvmeResult failure(uint16_t status) {
    NvmeResult r;
    r.status = static_cast<uint16_t>(status | nvme::kDnr);
    return r;
}

// Copies at most len characters, cuts off longer text and pads the rest with spaces, with no
// terminator. For example, "AB" into a 4-byte field gives 'A', 'B', ' ', ' '.
void put_ascii(uint8_t *dst, size_t len, const std::string &text) {
    for (size_t i = 0; i < len; ++i) dst[i] = static_cast<uint8_t>(i < text.size() ? text[i] : ' ');
}

// 128-bit counters of the health log: the low 64 bits carry the value.
void put_le128(uint8_t *p, uint64_t v) { put_le64(p, v); }

// Hands the host as much of the page as its buffer takes.
NvmeResult hand_over(const Page &page, uint8_t *data, uint32_t len) {
    // Copies the smaller of the host buffer and the page. A 4096-byte identify page into a
    // 512-byte buffer copies 512 bytes and reports 512. With len 0 the memcpy is skipped, so data
    // may be null.
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(len, page.size()));
    if (n) std::memcpy(data, page.data(), n);
    return success(n);
}

// The namespace's blocks: 512 or 4096 bytes, each that many 512-byte
// sectors of the image.
uint32_t sectors_per_block(const DiskState &s) { return s.lba_size / kSectorSize; }
// Whole blocks only, with leftover sectors dropped. With 4096-byte blocks (8 sectors each), both
// 1000 and 1001 presented sectors give 125 blocks.
uint64_t namespace_blocks(const DiskState &s) { return s.presented_sectors() / sectors_per_block(s); }

// Starts from a zeroed page and fills in the fields. The serial and capacity come from the disk
// state; the model and firmware text are fixed.
Page identify_controller(const DiskState &s) {
    namespace id = nvme::id;
    Page p(nvme::kIdentifyLen, 0);
    put_le16(&p[id::kVid], id::kVendorId);
    put_le16(&p[id::kSsvid], id::kVendorId);
    put_ascii(&p[id::kSerial], id::kSerialLen, s.serial);
    put_ascii(&p[id::kModel], id::kModelLen, id::kModelText);
    put_ascii(&p[id::kFirmware], id::kFirmwareLen, id::kFirmwareText);
    p[id::kMdts] = id::kMdtsValue;
    put_le16(&p[id::kCntlid], id::kControllerId);
    put_le32(&p[id::kVersion], id::kVersionValue);
    // Clamped to 32 bits, so a namespace with more blocks than fit reads 0xFFFFFFFF instead of
    // wrapping.
    put_le32(&p[id::kVendorCapacity],
             static_cast<uint32_t>(std::min<uint64_t>(namespace_blocks(s), 0xFFFFFFFFull)));
    put_le16(&p[id::kOacs], id::kOacsFirmware);
    p[id::kFrmw] = id::kFrmwOneSlot;
    p[id::kLpa] = s.lpa;
    p[id::kSqes] = id::kSqesValue;
    p[id::kCqes] = id::kCqesValue;
    put_le32(&p[id::kNn], s.nsid);
    return p;
}

Page identify_namespace(const DiskState &s) {
    namespace id = nvme::id;
    Page p(nvme::kIdentifyLen, 0);
    put_le64(&p[id::kNsze], namespace_blocks(s));
    put_le64(&p[id::kNcap], namespace_blocks(s));
    put_le64(&p[id::kNuse], namespace_blocks(s));
    p[id::kNlbaf] = 0;   // one format
    p[id::kFlbas] = 0;   // format 0 in use
    // The LBA data size byte sits at offset 2 of format descriptor 0. Any lba_size other than
    // kLargeBlockSize is reported as 512.
    p[id::kLbaf0 + 2] = s.lba_size == nvme::kLargeBlockSize ? id::kLbads4096 : id::kLbads512;
    return p;
}

NvmeResult identify(const DiskState &s, const NvmeCommand &c, uint8_t *data, uint32_t len) {
    // The CNS value is the low byte of cdw10; the upper bytes are ignored.
    switch (c.cdw10 & 0xFF) {
    case nvme::kCnsNamespace:
        if (c.nsid != s.nsid) return failure(nvme::kInvalidNamespace);
        return hand_over(identify_namespace(s), data, len);
    case nvme::kCnsController:
        return hand_over(identify_controller(s), data, len);
    case nvme::kCnsActiveNamespaces: {
        // The active list holds the IDs greater than c.nsid. With s.nsid 1, c.nsid 0 yields [1]
        // and c.nsid 1 yields an all-zero list. Values from kNsidAll - 1 up are refused.
        if (c.nsid >= nvme::kNsidAll - 1) return failure(nvme::kInvalidNamespace);
        Page list(nvme::kIdentifyLen, 0);
        if (s.nsid > c.nsid) put_le32(&list[0], s.nsid);
        return hand_over(list, data, len);
    }
    default:
        return failure(nvme::kInvalidField);
    }
}

NvmeResult get_log_page(const DiskState &s, const NvmeCommand &c, uint8_t *data, uint32_t len) {
    const uint8_t lid = c.cdw10 & 0xFF;
    // NUMD is zero-based: the low half comes from the top 16 bits of cdw10 and the high half from
    // the low 16 bits of cdw11. For example, cdw10 = 0x007F0002 and cdw11 = 0 give numd 0x7F, so
    // 128 dwords or 512 bytes.
    const uint64_t numd = (c.cdw10 >> 16) | (static_cast<uint64_t>(c.cdw11 & 0xFFFF) << 16);
    const uint64_t bytes = (numd + 1) * 4;
    // cdw12 and cdw13 hold the log offset; only offset 0 is accepted.
    if (c.cdw12 != 0 || c.cdw13 != 0) return failure(nvme::kInvalidField);   // no log offsets
    Page log(nvme::kLogLen, 0);
    switch (lid) {
    case nvme::kLogError:
        break;   // no error has been logged
    case nvme::kLogSmart:
        if (!s.smart_supported) return failure(nvme::kInvalidLogPage);
        // nsid 0 and kNsidAll ask for the controller-wide log. A specific nsid needs the
        // per-namespace LPA bit and must also match this namespace.
        if (c.nsid != 0 && c.nsid != nvme::kNsidAll) {
            if (!(s.lpa & nvme::kLpaSmartPerNamespace)) return failure(nvme::kInvalidField);
            if (c.nsid != s.nsid) return failure(nvme::kInvalidNamespace);
        }
        // Replaces the zero page as a whole, so its size is whatever build_nvme_health_log
        // returns.
        log = build_nvme_health_log(s);
        break;
    case nvme::kLogFirmwareSlot:
        log[nvme::kFirmwareSlotAfi] = nvme::kFirmwareSlotActive;
        put_ascii(&log[nvme::kFirmwareSlot1], nvme::id::kFirmwareLen, nvme::id::kFirmwareText);
        break;
    default:
        return failure(nvme::kInvalidLogPage);
    }
    // Dwords asked for beyond the log read as zeros.
    log.resize(static_cast<size_t>(std::min<uint64_t>(bytes, nvme::kMaxTransferBytes)), 0);
    return hand_over(log, data, len);
}

void write_file_at(const std::string &path, uint64_t offset, const uint8_t *data, size_t len,
                   bool truncate) {
    // The file is opened again for each call. truncate decides whether earlier contents survive:
    // firmware chunks keep them, mailbox writes replace them.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0644);
    if (fd < 0) throw_errno("cannot open " + path);
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::pwrite(fd, data + done, len - done, static_cast<off_t>(offset + done));
        // An interrupted write is retried. A zero-byte write is turned into EIO so the loop cannot
        // spin, and errno is set again after close so throw_errno reports the write's error.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            errno = err;
            throw_errno("cannot write " + path);
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

NvmeResult firmware_download(const DiskDir &d, const NvmeCommand &c, const uint8_t *data, uint32_t len) {
    // cdw10 is a zero-based dword count and cdw11 a dword offset; cdw10 = 0xFF with cdw11 = 0x100
    // means 1024 bytes at byte 1024. The 64-bit math keeps cdw10 = 0xFFFFFFFF from wrapping to 0.
    // The count must equal the host length, and the end must stay within kFirmwareMaxBytes.
    const uint64_t bytes = (static_cast<uint64_t>(c.cdw10) + 1) * 4;
    const uint64_t offset = static_cast<uint64_t>(c.cdw11) * 4;
    if (bytes != len || offset + bytes > nvme::kFirmwareMaxBytes) return failure(nvme::kInvalidField);
    // Each chunk lands at its own offset without truncation, so chunks can arrive in any order and
    // build the image.
    write_file_at(d.firmware(), offset, data, len, false);
    return success();
}

Page sys_info() {
    Page p(nvme::kSysInfoLen, 0);
    put_le32(&p[nvme::kSysInfoSignature], nvme::kVendorSignature);
    put_le32(&p[nvme::kSysInfoRomVersion], nvme::kRomVersion);
    put_le32(&p[nvme::kSysInfoFeature], 0);
    put_le32(&p[nvme::kSysInfoStatus], 0);
    p[nvme::kSysInfoFwType] = nvme::kFwTypeValue;
    return p;
}

// The mailbox commands move cdw10 dwords (a count, not zero-based).
bool mailbox_length_ok(const NvmeCommand &c, uint32_t len) {
    // Unlike the firmware download, this count is not zero-based. cdw10 = 16 means 64 bytes, len
    // must then be 64, and 0 is refused.
    const uint64_t bytes = static_cast<uint64_t>(c.cdw10) * 4;
    return bytes != 0 && bytes == len && bytes <= nvme::kMailboxMaxBytes;
}

NvmeResult vendor(const DiskDir &d, const NvmeCommand &c, uint8_t *data, uint32_t len) {
    // Every vendor opcode needs the signature in cdw14 before it is dispatched.
    if (c.cdw14 != nvme::kVendorSignature) return failure(nvme::kInvalidField);
    switch (c.opcode) {
    case nvme::kAdminSysInfo:
        if (c.cdw10 != nvme::kSysInfoNumd || len != nvme::kSysInfoLen) return failure(nvme::kInvalidField);
        return hand_over(sys_info(), data, len);
    case nvme::kAdminVendorWrite:
        if (!mailbox_length_ok(c, len)) return failure(nvme::kInvalidField);
        // Truncating keeps a shorter message from leaving the tail of an earlier, longer one in
        // the mailbox.
        write_file_at(d.mailbox(), 0, data, len, true);
        return success();
    case nvme::kAdminVendorExecute:
        if (len != 0) return failure(nvme::kInvalidField);
        return success();
    case nvme::kAdminVendorRead: {
        if (!mailbox_length_ok(c, len)) return failure(nvme::kInvalidField);
        std::string text;
        // The reply is always len bytes. A shorter mailbox file leaves trailing zeros, and a
        // missing or unreadable one leaves all zeros.
        Page box(len, 0);
        if (read_file(d.mailbox(), &text))
            std::copy_n(text.begin(), std::min<size_t>(text.size(), len), box.begin());
        return hand_over(box, data, len);
    }
    default:
        return failure(nvme::kInvalidOpcode);
    }
}

NvmeResult io(DiskState &s, DiskMedia &media, const NvmeCommand &c, uint8_t *data, uint32_t len) {
    // Only read and write reach the medium here; any other I/O opcode is refused.
    if (c.opcode != nvme::kCmdRead && c.opcode != nvme::kCmdWrite) return failure(nvme::kInvalidOpcode);
    if (c.nsid != s.nsid) return failure(nvme::kInvalidNamespace);
    const uint64_t blocks = namespace_blocks(s);
    // nblocks is zero-based, so 0 means one block. It is widened before adding, so 0xFFFF becomes
    // 65536.
    const uint32_t count = uint32_t{c.nblocks} + 1;
    // Written to avoid overflowing slba + count. With 100 blocks and slba 98, nblocks 1 (count 2)
    // passes, while nblocks 2 (count 3) exceeds the 2 blocks left.
    if (c.slba > blocks || count > blocks - c.slba) return failure(nvme::kLbaOutOfRange);
    const uint32_t bytes = count * s.lba_size;
    // A buffer shorter than the transfer is refused before the medium is touched; a longer one is
    // accepted.
    if (len < bytes) return failure(nvme::kDataTransferError);
    // The image and the medium's defects count 512-byte sectors.
    const uint64_t first = c.slba * sectors_per_block(s);
    const uint32_t sectors = count * sectors_per_block(s);
    if (c.opcode == nvme::kCmdRead) {
        if (!media.read(first, sectors, data)) return failure(nvme::kUnrecoveredReadError);
        // Counters move only on success, and they count 512-byte sectors, not namespace blocks.
        s.lbas_read += sectors;
        ++s.read_commands;
        return success(bytes);
    }
    if (!media.write(first, sectors, data)) return failure(nvme::kWriteFault);
    s.lbas_written += sectors;
    ++s.write_commands;
    return success();
}
}  // namespace

NvmeTransfer nvme_transfer(uint8_t opcode) {
    // The low two bits of an NVMe opcode give the data direction: 01 is host to controller, 10 is
    // controller to host, 11 is both, and 00 is none.
    switch (opcode & 0x03) {
    case 0x01: return NvmeTransfer::ToController;
    case 0x02: return NvmeTransfer::FromController;
    case 0x03: return NvmeTransfer::Both;
    default: return NvmeTransfer::None;
    }
}

std::vector<uint8_t> build_nvme_health_log(const DiskState &s) {
    namespace sm = nvme::smart;
    Page p(nvme::kLogLen, 0);
    // The temperature is clamped to 0..255 before kKelvin is added, so a negative reading reports
    // kKelvin.
    put_le16(&p[sm::kTemperature], static_cast<uint16_t>(std::clamp(s.temperature, 0, 255) + sm::kKelvin));
    p[sm::kAvailableSpare] = sm::kSpare;
    p[sm::kSpareThreshold] = sm::kThreshold;
    p[sm::kPercentUsed] = 0;
    // Rounds up to whole units of kUnitBlocks sectors: 0 sectors report 0, and 1 sector reports 1.
    put_le128(&p[sm::kUnitsRead], (s.lbas_read + sm::kUnitBlocks - 1) / sm::kUnitBlocks);
    put_le128(&p[sm::kUnitsWritten], (s.lbas_written + sm::kUnitBlocks - 1) / sm::kUnitBlocks);
    put_le128(&p[sm::kReadCommands], s.read_commands);
    put_le128(&p[sm::kWriteCommands], s.write_commands);
    put_le128(&p[sm::kPowerCycles], s.power_cycles);
    put_le128(&p[sm::kPowerOnHours], s.power_on_hours);
    return p;
}

NvmeResult nvme_execute(DiskState &s, const DiskDir &d, DiskMedia &media, const NvmeCommand &c,
                        uint8_t *data, uint32_t len) {
    // I/O commands go straight to io; admin commands are dispatched by opcode.
    if (!c.admin) return io(s, media, c, data, len);
    switch (c.opcode) {
    case nvme::kAdminIdentify:
        return identify(s, c, data, len);
    case nvme::kAdminGetLogPage:
        return get_log_page(s, c, data, len);
    case nvme::kAdminFirmwareDownload:
        return firmware_download(d, c, data, len);
    // These four opcodes share vendor, which checks the signature in cdw14 first.
    case nvme::kAdminSysInfo:
    case nvme::kAdminVendorWrite:
    case nvme::kAdminVendorRead:
    case nvme::kAdminVendorExecute:
        return vendor(d, c, data, len);
    default:
        return failure(nvme::kInvalidOpcode);
    }
}

}  // namespace zvsim
