// Partition tables read in user space and registered with BLKPG (see
// partition_table.h).
#include "partition_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/blkpg.h>
#include <linux/fs.h>
#include <set>
#include <sys/ioctl.h>
#include <unistd.h>

#include "backing_store.h"
#include "byte_order.h"
#include "controller_datasheet.h"

namespace zvsim {

namespace {
constexpr size_t kMbrTableOffset = 446;
constexpr size_t kMbrEntryLen = 16;
constexpr size_t kMbrEntries = 4;
constexpr size_t kMbrSignatureOffset = 510;
constexpr uint8_t kMbrTypeGptProtective = 0xEE;
// Limits how many extended boot records one chain may visit.
constexpr int kMaxLogical = 64;
constexpr const char kGptSignature[] = "EFI PART";
constexpr uint32_t kGptMaxEntries = 256;
// Partitions numbered above this are not registered.
constexpr int kMaxPartitionNumber = 256;

// Loops over short reads and retries on EINTR. An error or end of device gives false, even after a
// partial read.
bool read_sector(int fd, uint64_t lba, uint8_t *buf) {
    size_t done = 0;
    while (done < kSectorSize) {
        ssize_t n = ::pread(fd, buf + done, kSectorSize - done,
                            static_cast<off_t>(lba * kSectorSize + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The standard MBR extended partition type codes.
bool is_extended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// Compares against the room left so that start + sectors cannot overflow, and refuses empty
// extents. On a 1000-sector device, start 900 fits 100 sectors but not 101.
bool fits(uint64_t start, uint64_t sectors, uint64_t device_sectors) {
    return sectors > 0 && start < device_sectors && sectors <= device_sectors - start;
}

std::vector<PartitionExtent> read_gpt(int fd, uint64_t device_sectors) {
    std::vector<PartitionExtent> parts;
    uint8_t hdr[kSectorSize];
    if (!read_sector(fd, 1, hdr) || std::memcmp(hdr, kGptSignature, 8) != 0) return parts;
    // Standard GPT header fields: the entry array's LBA at 72, the entry count at 80 and the entry
    // size at 84.
    const uint64_t entries_lba = get_le64(hdr + 72);
    const uint32_t count = std::min(get_le32(hdr + 80), kGptMaxEntries);
    const uint32_t entry_len = get_le32(hdr + 84);
    // The entry size must be 128 bytes up to a sector and divide the sector evenly; 128 gives 4
    // entries per sector.
    if (entry_len < 128 || entry_len > kSectorSize || kSectorSize % entry_len) return parts;
    const uint32_t per_sector = kSectorSize / entry_len;
    uint8_t sec[kSectorSize];
    for (uint32_t i = 0; i < count; ++i) {
        // A new sector is read each time i crosses a sector boundary. A failed read ends the scan
        // and keeps the entries found so far.
        if (i % per_sector == 0 && !read_sector(fd, entries_lba + i / per_sector, sec)) break;
        const uint8_t *e = sec + (i % per_sector) * entry_len;
        static const uint8_t unused[16] = {};
        // An all-zero type GUID marks an unused slot.
        if (std::memcmp(e, unused, 16) == 0) continue;
        // First and last are inclusive: 2048..4095 is 2048 sectors.
        uint64_t first = get_le64(e + 32), last = get_le64(e + 40);
        if (last < first || !fits(first, last - first + 1, device_sectors)) continue;
        // Numbers follow the slot index plus one, so unused slots leave gaps rather than
        // renumbering later partitions.
        parts.push_back({static_cast<int>(i + 1), first, last - first + 1});
    }
    return parts;
}
}  // namespace

std::vector<PartitionExtent> read_partition_table(int fd, uint64_t device_sectors) {
    std::vector<PartitionExtent> parts;
    uint8_t mbr[kSectorSize];
    if (!read_sector(fd, 0, mbr) || mbr[kMbrSignatureOffset] != 0x55 ||
        mbr[kMbrSignatureOffset + 1] != 0xAA)
        return parts;
    // Any protective entry makes the table GPT only, and the MBR's own entries are then ignored.
    for (size_t i = 0; i < kMbrEntries; ++i)
        if (mbr[kMbrTableOffset + i * kMbrEntryLen + 4] == kMbrTypeGptProtective)
            return read_gpt(fd, device_sectors);

    // Logical partitions are numbered from 5 onward, across every extended partition found.
    int next_logical = 5;
    for (size_t i = 0; i < kMbrEntries; ++i) {
        const uint8_t *e = mbr + kMbrTableOffset + i * kMbrEntryLen;
        const uint8_t type = e[4];
        // Each MBR entry has its type at byte 4, the 32-bit start at 8 and the sector count at 12.
        const uint64_t start = get_le32(e + 8), sectors = get_le32(e + 12);
        if (type == 0 || !fits(start, sectors, device_sectors)) continue;
        if (!is_extended(type)) {
            parts.push_back({static_cast<int>(i + 1), start, sectors});
            continue;
        }
        // The chain of extended boot records, each relative to the first.
        uint64_t ebr = start;
        std::set<uint64_t> seen;
        // Stops after kMaxLogical records or at the first sector already visited, so a looping
        // chain ends.
        for (int n = 0; n < kMaxLogical && seen.insert(ebr).second; ++n) {
            uint8_t sec[kSectorSize];
            if (!read_sector(fd, ebr, sec) || sec[kMbrSignatureOffset] != 0x55 ||
                sec[kMbrSignatureOffset + 1] != 0xAA)
                break;
            const uint8_t *l = sec + kMbrTableOffset;
            // A logical start is relative to its own record, while the link is relative to the
            // extended partition's start. With the extended partition at 1000, a record at 1000
            // with start 63 gives 1063, and a link of 5000 moves to 6000.
            const uint64_t lstart = ebr + get_le32(l + 8), lsize = get_le32(l + 12);
            if (l[4] != 0 && fits(lstart, lsize, device_sectors))
                parts.push_back({next_logical++, lstart, lsize});
            const uint8_t *link = l + kMbrEntryLen;
            // A second entry that is not an extended type ends the chain.
            if (!is_extended(link[4])) break;
            ebr = start + get_le32(link + 8);
        }
    }
    return parts;
}

void register_partitions(const std::string &loopdev) {
    int fd = ::open(loopdev.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) {
        std::set<int> known;
        // Partitions the loop device already has are skipped, so running this again only adds what
        // is missing.
        for (const auto &p : loop_partitions(loopdev)) known.insert(p.number);
        for (const auto &p : read_partition_table(fd, bytes / kSectorSize)) {
            if (known.count(p.number) || p.number > kMaxPartitionNumber) continue;
            blkpg_partition part;
            std::memset(&part, 0, sizeof part);
            // BLKPG takes byte offsets and lengths, so the sector values are scaled by the sector
            // size.
            part.start = static_cast<long long>(p.start_lba * kSectorSize);
            part.length = static_cast<long long>(p.sectors * kSectorSize);
            part.pno = p.number;
            blkpg_ioctl_arg arg;
            std::memset(&arg, 0, sizeof arg);
            arg.op = BLKPG_ADD_PARTITION;
            arg.datalen = sizeof part;
            arg.data = &part;
            ::ioctl(fd, BLKPG, &arg);   // an overlapping entry is refused; skip it
        }
    }
    ::close(fd);
}

void drop_partitions(const std::string &loopdev) {
    int fd = ::open(loopdev.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // Asks for deletion of each partition the loop device lists; each one is attempted regardless
    // of the others.
    for (const auto &p : loop_partitions(loopdev)) {
        blkpg_partition part;
        std::memset(&part, 0, sizeof part);
        part.pno = p.number;
        blkpg_ioctl_arg arg;
        std::memset(&arg, 0, sizeof arg);
        arg.op = BLKPG_DEL_PARTITION;
        arg.datalen = sizeof part;
        arg.data = &part;
        ::ioctl(fd, BLKPG, &arg);   // refused while the partition is open
    }
    ::close(fd);
}

}  // namespace zvsim
