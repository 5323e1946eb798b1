// The simulated NVMe disk through the real open/ioctl/close with the Linux
// NVMe pass-through requests, as nvme-cli or any program would send them:
// the driver's own refusals, the controller's answers and statuses, the
// command record, and the tool's handling of the NVMe kind. Also the bad
// sectors both kinds of disk can be given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "sg_helpers.h"
#include "sim_disk.h"

using namespace simtest;

namespace {

using Bytes = std::vector<uint8_t>;

// The ioctl carries this value in cdw14 for the vendor admin commands 0xF9, 0xFA, 0xFC and 0xC2.
// Without it, 0xF9 is answered with status 0x4002. The command record prints it back as the eight
// hex digits "68343750".
constexpr uint32_t kSignature = 0x68343750; // cdw14 of the vendor commands, "P74h"

// Options for an NVMe disk whose block device starts answering at once. The tests that call it
// with no argument address namespace 1, and every namespace id they do not give gets status
// 0x400B.
SimDiskOptions nvme(int nsid = 0) {
    SimDiskOptions o;
    o.kind = "nvme";
    o.nsid = nsid;
    o.reenum_ms = 0;
    return o;
}

// Little-endian reads of the identify and log pages, with no bounds check, so callers keep `at`
// inside the page. For example, bytes 0x34 0x12 read as 0x1234. The wider readers are built from
// two halves of the narrower one, low half first.
uint16_t le16(const Bytes &b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t le32(const Bytes &b, size_t at) { return le16(b, at) | static_cast<uint32_t>(le16(b, at + 2)) << 16; }
uint64_t le64(const Bytes &b, size_t at) { return le32(b, at) | static_cast<uint64_t>(le32(b, at + 4)) << 32; }

// ret is -1 with err set when the driver itself refuses, 0 on success, and otherwise the positive
// NVMe status from the controller, such as 0x4002. result starts at all ones, so a test can see
// whether completion dword 0 was written back.
struct Admin {
    int ret = -1;
    int err = 0;
    uint32_t result = 0xFFFFFFFF;
};

// The whole command block is zeroed first, so every unused dword goes out as 0. A null or empty
// `data` leaves addr and data_len at 0, a command with no transfer. errno is cleared before the
// call, so err is 0 on success and not a value left over from an earlier failure.
Admin admin(int fd, uint8_t opcode, uint32_t nsid, uint32_t cdw10, Bytes *data, uint32_t cdw14 = 0,
            uint32_t cdw11 = 0, uint32_t flags = 0) {
    nvme_passthru_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.opcode = opcode;
    cmd.flags = static_cast<uint8_t>(flags);
    cmd.nsid = nsid;
    cmd.cdw10 = cdw10;
    cmd.cdw11 = cdw11;
    cmd.cdw14 = cdw14;
    if (data && !data->empty()) {
        cmd.addr = reinterpret_cast<uintptr_t>(data->data());
        cmd.data_len = static_cast<uint32_t>(data->size());
    }
    cmd.result = 0xFFFFFFFF;
    Admin a;
    errno = 0;
    a.ret = ::ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd);
    a.err = errno;
    a.result = cmd.result;
    return a;
}

// nblocks is zero-based, so (nblocks + 1) blocks move at `data`. Nothing here passes a length, so
// the buffer must already hold that many blocks. For example, nblocks 3 on 512-byte blocks needs
// 2048 bytes. The ioctl result is returned as is: 0, a positive NVMe status, or -1 with errno.
int submit(int fd, uint8_t opcode, uint64_t slba, uint16_t nblocks, Bytes &data, uint8_t flags = 0) {
    nvme_user_io io;
    std::memset(&io, 0, sizeof io);
    io.opcode = opcode;
    io.flags = flags;
    io.slba = slba;
    io.nblocks = nblocks;
    io.addr = reinterpret_cast<uintptr_t>(data.data());
    return ::ioctl(fd, NVME_IOCTL_SUBMIT_IO, &io);
}

// The page is pre-filled with 0xEE so a refused identify can be shown to leave the caller's buffer
// untouched. CNS travels in cdw10 of admin opcode 0x06.
Bytes identify(int fd, uint32_t cns, uint32_t nsid, int *ret = nullptr) {
    Bytes page(4096, 0xEE);
    Admin a = admin(fd, 0x06, nsid, cns, &page);
    if (ret) *ret = a.ret;
    return page;
}

}  // namespace

TEST(NvmeDevice, IdentifyControllerAndNamespace) {
    SimDisk disk(nvme(3));
    Fd fd(disk.dev(), O_RDWR);
    ASSERT_TRUE(fd.ok());
    int ret = -1;
    // CNS 1 with nsid 0 is the controller page.
    Bytes ctrl = identify(fd.get(), 1, 0, &ret);
    ASSERT_EQ(ret, 0);
    std::string serial = disk.show()["serial"];
    // The serial fills bytes 4 to 23, padded with spaces to 20 bytes. For example, a 12-character
    // serial gets 8 trailing spaces.
    EXPECT_EQ(std::string(ctrl.begin() + 4, ctrl.begin() + 24), serial + std::string(20 - serial.size(), ' '));
    EXPECT_EQ(std::string(ctrl.begin() + 24, ctrl.begin() + 36), "ZV NVMe Disk");
    EXPECT_EQ(ctrl[261], 0x01) << "SMART per namespace when new";
    // The disk was made with nsid 3, so this field reads 3 even though 3 is its only namespace.
    EXPECT_EQ(le32(ctrl, 516), 3u) << "namespaces up to its id";
    uint64_t sectors = std::stoull(disk.show()["presented_sectors"]);
    EXPECT_EQ(le32(ctrl, 120), sectors) << "the vendor capacity field";

    // lpa=0 clears byte 261 at once on the already-open descriptor. The health-log test shows that
    // per-namespace logs are then refused.
    disk.set("lpa=0");
    EXPECT_EQ(identify(fd.get(), 1, 0)[261], 0x00);

    Bytes ns = identify(fd.get(), 0, 3, &ret);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(le64(ns, 0), sectors);
    // Byte 2 of the first LBA format is the power of two of the block size: 2^9 = 512.
    EXPECT_EQ(ns[128 + 2], 9) << "512-byte blocks";

    // The active list has the single id 3, followed by a zero entry that ends the list.
    Bytes list = identify(fd.get(), 2, 0, &ret);
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(le32(list, 0), 3u);
    EXPECT_EQ(le32(list, 4), 0u);

    // Namespace 1 does not exist on this disk, and the broadcast id is not accepted for CNS 0 or
    // 2, so all three get 0x400B. The unknown CNS 0x10 gets 0x4002. In each case the positive
    // status comes back and the page stays all 0xEE.
    struct Case {
        uint32_t cns, nsid;
        int status;
    } refused[] = {{0, 1, 0x400B}, {0, 0xFFFFFFFF, 0x400B}, {2, 0xFFFFFFFF, 0x400B}, {0x10, 0, 0x4002}};
    for (const Case &c : refused) {
        Bytes page = identify(fd.get(), c.cns, c.nsid, &ret);
        EXPECT_EQ(ret, c.status) << "cns " << c.cns << " nsid " << c.nsid;
        EXPECT_EQ(page, Bytes(4096, 0xEE)) << "nothing handed over";
    }
    // NVME_IOCTL_ID returns the namespace id itself as the ioctl result.
    EXPECT_EQ(::ioctl(fd.get(), NVME_IOCTL_ID), 3);
}

// A namespace of 4096-byte blocks: its identify data say so, and each block
// is eight sectors of the image. The driver maps (nblocks + 1) blocks of
// that size at the caller's address, as a kernel does.
TEST(NvmeDevice, FourKibibyteNamespace) {
    SimDiskOptions o = nvme();
    o.lba_size = 4096;
    SimDisk disk(o);
    EXPECT_EQ(disk.show()["lba_size"], "4096");
    Fd fd(disk.dev(), O_RDWR);
    ASSERT_TRUE(fd.ok());
    uint64_t sectors = std::stoull(disk.show()["presented_sectors"]);
    int ret = -1;
    Bytes ns = identify(fd.get(), 0, 1, &ret);
    ASSERT_EQ(ret, 0);
    // With 4096-byte blocks, NSZE is the sector count divided by 8. For example, 2048 sectors give
    // 256 blocks.
    EXPECT_EQ(le64(ns, 0), sectors / 8) << "NSZE in 4096-byte blocks";
    EXPECT_EQ(ns[26], 0) << "format 0 in use";
    EXPECT_EQ(ns[128 + 2], 12) << "LBADS: 4096-byte blocks";
    EXPECT_EQ(le32(identify(fd.get(), 1, 0), 120), sectors / 8);

    Bytes data(2 * 4096);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
    // slba 3 with nblocks 1 writes two blocks, 8192 bytes, covering sectors 24 to 39 of the image.
    ASSERT_EQ(submit(fd.get(), 0x01, 3, 1, data), 0);
    Bytes back(2 * 4096, 0);
    ASSERT_EQ(submit(fd.get(), 0x02, 3, 1, back), 0);
    EXPECT_EQ(back, data);
    Bytes sector(512);
    // The offset 3*4096 + 4096 = 16384 is sector 32, the first sector of the second block written.
    // It must hold bytes 4096 to 4607 of `data`.
    ASSERT_EQ(::pread(fd.get(), sector.data(), 512, 3 * 4096 + 4096), 512);
    EXPECT_EQ(sector, Bytes(data.begin() + 4096, data.begin() + 4096 + 512)) << "block 4 is sectors 32-39";

    Bytes last(4096);
    // With nblocks 0 this reads exactly one block. The first read takes the last block; the second
    // starts one past the end and gets 0x4080.
    EXPECT_EQ(submit(fd.get(), 0x02, sectors / 8 - 1, 0, last), 0);
    EXPECT_EQ(submit(fd.get(), 0x02, sectors / 8, 0, last), 0x4080);
    std::vector<std::string> log = disk.commands();
    ASSERT_FALSE(log.empty());
    // The record's len is (0 + 1) * 4096, the bytes one 4096-byte block takes.
    EXPECT_EQ(record_field(log.back(), "len"), "4096");
}

TEST(NvmeDevice, TheDriversOwnRefusalsNeverReachTheController) {
    SimDisk disk(nvme());
    Fd fd(disk.dev(), O_RDWR);
    Bytes page(4096);
    // Any nonzero flags value is refused by the driver with EINVAL.
    Admin flagged = admin(fd.get(), 0x06, 0, 1, &page, 0, 0, 1);
    EXPECT_EQ(flagged.ret, -1);
    EXPECT_EQ(flagged.err, EINVAL);
    // One page over 1 MiB is refused before it reaches the controller. The same log request at 512
    // bytes succeeds elsewhere.
    Bytes huge((1u << 20) + 4096);
    Admin big = admin(fd.get(), 0x02, 0xFFFFFFFF, 0x00000002, &huge);
    EXPECT_EQ(big.ret, -1);
    EXPECT_EQ(big.err, EINVAL);

    Bytes data(512);
    errno = 0;
    // Flags on an I/O submission are refused the same way as on admin commands.
    EXPECT_EQ(submit(fd.get(), 0x02, 0, 0, data, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    // Opcode 0x09 dies in the driver, while 0x05 (compare) gets through to the controller, which
    // answers 0x4001.
    EXPECT_EQ(submit(fd.get(), 0x09, 0, 0, data), -1) << "only read, write and compare";
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    // A null command pointer fails with EFAULT, not with a status.
    EXPECT_EQ(::ioctl(fd.get(), NVME_IOCTL_ADMIN_CMD, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);

    // An NVMe namespace is no SCSI device.
    sg_io_hdr hdr;
    std::memset(&hdr, 0, sizeof hdr);
    errno = 0;
    EXPECT_EQ(::ioctl(fd.get(), SG_IO, &hdr), -1);
    EXPECT_EQ(errno, ENOTTY);
    int version = 0;
    errno = 0;
    EXPECT_EQ(::ioctl(fd.get(), SG_GET_VERSION_NUM, &version), -1);
    EXPECT_EQ(errno, ENOTTY);
    // None of the refusals above reached the command record.
    EXPECT_TRUE(disk.commands().empty());

    // And the secure disk answers no NVMe request.
    SimDisk secure;
    Fd sfd(secure.dev(), O_RDWR);
    // An NVMe request to the SCSI-kind disk gets ENOTTY and leaves no record.
    Admin on_scsi = admin(sfd.get(), 0x06, 0, 1, &page);
    EXPECT_EQ(on_scsi.ret, -1);
    EXPECT_EQ(on_scsi.err, ENOTTY);
    EXPECT_TRUE(secure.commands().empty());
}

TEST(NvmeDevice, IoIsCoherentWithTheBlockDeviceAndRecorded) {
    SimDisk disk(nvme());
    Fd fd(disk.dev(), O_RDWR);
    Bytes data(4 * 512);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 13 + 1);
    // nblocks 3 writes four 512-byte blocks, 2048 bytes, starting at sector 50. pread at 50*512
    // sees the same bytes, so both paths share one image.
    ASSERT_EQ(submit(fd.get(), 0x01, 50, 3, data), 0);
    Bytes plain(data.size());
    ASSERT_EQ(::pread(fd.get(), plain.data(), plain.size(), 50 * 512), static_cast<ssize_t>(plain.size()));
    EXPECT_EQ(plain, data);

    Bytes back(2 * 512);
    // slba 51 with nblocks 1 is bytes 512 to 1535 of what was written at 50.
    ASSERT_EQ(submit(fd.get(), 0x02, 51, 1, back), 0);
    EXPECT_EQ(back, Bytes(data.begin() + 512, data.begin() + 1536));

    std::vector<std::string> lines = disk.commands();
    ASSERT_EQ(lines.size(), 2u);
    // slba is printed as 16 hex digits (50 = 0x32), nblocks as the raw zero-based value (0003),
    // and len as (3 + 1) * 512 = 2048.
    EXPECT_EQ(lines[0], "seq=1 nvme=io opcode=01 nsid=00000001 slba=0000000000000032 nblocks=0003 len=2048 "
                        "timeout_ms=0 result=GOOD");
    EXPECT_EQ(record_field(lines[1], "opcode"), "02");
    EXPECT_EQ(record_field(lines[1], "nblocks"), "0001");

    uint64_t sectors = std::stoull(disk.show()["presented_sectors"]);
    Bytes one(512);
    // sectors - 1 with nblocks 1 asks for two blocks, and the second lies past the end.
    EXPECT_EQ(submit(fd.get(), 0x02, sectors - 1, 1, one), 0x4080) << "one block past the end";
    // The controller does not implement compare (0x05), and its status 4001 lands in the record's
    // status field.
    EXPECT_EQ(submit(fd.get(), 0x05, 0, 0, one), 0x4001) << "no compare command";
    EXPECT_EQ(record_field(disk.commands().back(), "status"), "4001");
}

TEST(NvmeDevice, HealthLogCountsWhatTheHostDid) {
    SimDisk disk(nvme());
    disk.set("temperature=44 power_on_hours=9");
    Fd fd(disk.dev(), O_RDWR);
    Bytes data(8 * 512);
    // Three reads of nblocks 7 are 3 * 8 = 24 blocks; one write of 8 blocks follows.
    for (int i = 0; i < 3; i++) ASSERT_EQ(submit(fd.get(), 0x02, 0, 7, data), 0);
    ASSERT_EQ(submit(fd.get(), 0x01, 0, 7, data), 0);

    Bytes log(512);
    // cdw10 0x007F0002 is log id 2 in the low byte and NUMD 0x7F in the upper half, 127 + 1 = 128
    // dwords = 512 bytes.
    ASSERT_EQ(admin(fd.get(), 0x02, 1, 0x007F0002, &log).ret, 0);
    // The temperature set as 44 reads back as 44 + 273 = 317 in bytes 1 and 2. The smart command
    // prints the same 317.
    EXPECT_EQ(le16(log, 1), 44 + 273);
    EXPECT_EQ(log[3], 100) << "available spare";
    EXPECT_EQ(le64(log, 32), 1u) << "24 blocks read: one unit, rounded up";
    EXPECT_EQ(le64(log, 64), 3u);
    EXPECT_EQ(le64(log, 80), 1u);
    EXPECT_EQ(le64(log, 128), 9u);

    std::istringstream smart(disk.tool_output("smart " + shell_quote(disk.dir())));
    std::string text((std::istreambuf_iterator<char>(smart)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("composite_temperature=317\n"), std::string::npos) << text;
    EXPECT_NE(text.find("host_read_commands=3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("host_write_commands=1\n"), std::string::npos) << text;

    // Per namespace only while the controller says so.
    disk.set("lpa=0");
    // With lpa=0, a per-namespace health log is refused with 0x4002 even for namespace 2, which
    // does not exist. The support check therefore comes before the namespace check, and the
    // broadcast id still works.
    EXPECT_EQ(admin(fd.get(), 0x02, 1, 0x007F0002, &log).ret, 0x4002);
    EXPECT_EQ(admin(fd.get(), 0x02, 0xFFFFFFFF, 0x007F0002, &log).ret, 0);
    EXPECT_EQ(admin(fd.get(), 0x02, 2, 0x007F0002, &log).ret, 0x4002);
    disk.set("lpa=1");
    // Once per-namespace logs are allowed again, the missing namespace is what refuses.
    EXPECT_EQ(admin(fd.get(), 0x02, 2, 0x007F0002, &log).ret, 0x400B) << "no namespace 2";

    Bytes slots(512);
    // Log 3 (the firmware slots) has 0x01 in byte 0 and "1.00" in bytes 8 to 11.
    ASSERT_EQ(admin(fd.get(), 0x02, 0xFFFFFFFF, 0x007F0003, &slots).ret, 0);
    EXPECT_EQ(slots[0], 0x01);
    EXPECT_EQ(std::string(slots.begin() + 8, slots.begin() + 12), "1.00");
    EXPECT_EQ(admin(fd.get(), 0x02, 0xFFFFFFFF, 0x007F00C0, &log).ret, 0x4109) << "no such log";
}

TEST(NvmeDevice, VendorCommandsNeedTheSignature) {
    SimDisk disk(nvme());
    Fd fd(disk.dev(), O_RDWR);
    Bytes args(1024);
    for (size_t i = 0; i < args.size(); i++) args[i] = static_cast<uint8_t>(255 - i % 251);
    // cdw10 counts dwords here: 256 * 4 = 1024 bytes matches the buffer and 255 does not. Both the
    // signature and the matching length are needed.
    EXPECT_EQ(admin(fd.get(), 0xF9, 1, 256, &args).ret, 0x4002) << "without the signature";
    EXPECT_EQ(admin(fd.get(), 0xF9, 1, 255, &args, kSignature).ret, 0x4002) << "length not cdw10 dwords";
    Admin w = admin(fd.get(), 0xF9, 1, 256, &args, kSignature);
    EXPECT_EQ(w.ret, 0);
    EXPECT_EQ(w.result, 0u) << "completion dword 0 reaches the caller";
    // 0xFC takes no data at all, and it succeeds with the signature alone.
    EXPECT_EQ(admin(fd.get(), 0xFC, 1, 0, nullptr, kSignature).ret, 0);
    Bytes back(512);
    // Reading back 128 dwords returns the first 512 bytes that 0xF9 sent.
    ASSERT_EQ(admin(fd.get(), 0xFA, 1, 128, &back, kSignature).ret, 0);
    EXPECT_EQ(back, Bytes(args.begin(), args.begin() + 512));

    Bytes info(2048);
    // With the 2048-byte buffer, cdw10 511 is accepted and 512 is refused. The returned data
    // starts with the signature itself.
    ASSERT_EQ(admin(fd.get(), 0xC2, 1, 511, &info, kSignature).ret, 0);
    EXPECT_EQ(le32(info, 0), kSignature);
    EXPECT_EQ(info[2025], 0x01);
    EXPECT_EQ(admin(fd.get(), 0xC2, 1, 512, &info, kSignature).ret, 0x4002);
    // 0xC5 is not implemented by this controller and gets 0x4001, even with the signature.
    EXPECT_EQ(admin(fd.get(), 0xC5, 1, 0, nullptr, kSignature).ret, 0x4001);
    EXPECT_EQ(record_field(disk.commands().back(), "cdw14"), "68343750");
}

TEST(NvmeDevice, FirmwareImageDownloadStoresTheSegments) {
    SimDisk disk(nvme());
    Fd fd(disk.dev(), O_RDWR);
    Bytes seg(4096, 0x5A);
    // cdw10 is zero-based, so 1023 means 1024 dwords = 4096 bytes. cdw11 is the offset in dwords,
    // so 1024 puts the segment at byte 4096. That leaves the file 8192 bytes long.
    EXPECT_EQ(admin(fd.get(), 0x11, 0, 1023, &seg, 0, 1024).ret, 0);
    // 1022 + 1 dwords is 4092 bytes, which does not match the 4096-byte segment.
    EXPECT_EQ(admin(fd.get(), 0x11, 0, 1022, &seg, 0, 0).ret, 0x4002) << "NUMD must match the data";
    // The offset (2^18 - 1) * 4 = 1048572 plus 4096 bytes ends past 1 MiB.
    EXPECT_EQ(admin(fd.get(), 0x11, 0, 1023, &seg, 0, (1u << 18) - 1).ret, 0x4002) << "past 1 MiB";
    struct stat st;
    ASSERT_EQ(::stat((disk.dir() + "/firmware.img").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4096 + 4096);
}

TEST(NvmeDevice, PartitionsAreNamedWithAP) {
    SimDisk disk(nvme());
    std::string dev = disk.dev();
    int status = -1;
    std::string out = shell("parted -s " + dev + " mklabel msdos mkpart primary 1MiB 100% 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    // Partition nodes appear only with the next enumeration, which replug brings about.
    ASSERT_EQ(disk.tool("replug " + shell_quote(disk.dir())), 0);
    struct stat st;
    EXPECT_EQ(::stat((dev + "p1").c_str(), &st), 0) << dev << "p1";
    // The NVMe kind names partitions with "p", so no plain "1" node exists.
    EXPECT_NE(::stat((dev + "1").c_str(), &st), 0);
    Fd part(dev + "p1", O_RDONLY);
    EXPECT_TRUE(part.ok()) << "a partition opens as the block device it is";
    out = disk.tool_output("lsblk " + shell_quote(disk.dir()));
    // substr(5) drops "/dev/" to get the name lsblk prints.
    EXPECT_NE(out.find(dev.substr(5) + "p1"), std::string::npos) << out;
}

TEST(NvmeDevice, TheToolKeepsTheKindsApart) {
    struct Case {
        const char *args;
        int status;
    } cases[] = {
        {"--kind nvme --dev /dev/sdqzzz", 2},
        {"--kind nvme --dev /dev/nvme0", 2},
        {"--kind nvme --dev /dev/nvme1n1p1", 2},
        {"--kind secure --nsid 2", 2},
        {"--nsid 2", 2},
        {"--kind nvme --nsid 0", 2},
        {"--kind ata", 2},
        {"--lba-size 4096", 2},
        {"--kind nvme --lba-size 1024", 2},
        {"--kind nvme --lba-size 4096 --public-size 6K", 2},
    };
    // The pid keeps the directory name unique between concurrent runs. Each case must fail with
    // status 2 before the directory exists.
    const std::string dir = "/tmp/zv-nvme-refused-" + std::to_string(::getpid());
    for (const Case &c : cases) {
        int status = -1;
        std::string out = run_cli("create " + dir + " " + c.args + " 2>&1", &status);
        EXPECT_EQ(status, c.status) << c.args << ": " << out;
        struct stat st;
        EXPECT_NE(::stat(dir.c_str(), &st), 0) << c.args << ": refused before anything is made";
    }
    ::rmdir(dir.c_str());

    SimDisk n(nvme());
    EXPECT_EQ(n.show()["kind"], "nvme");
    // Each kind refuses the other kind's settings, by throwing from set.
    EXPECT_THROW(n.set("password=abc"), std::runtime_error);
    SimDisk s;
    EXPECT_EQ(s.show()["kind"], "secure");
    EXPECT_THROW(s.set("lpa=0"), std::runtime_error);
}

TEST(BadSectors, FailAsADamagedMediumOnTheSecureDisk) {
    SimDisk disk;
    disk.set("bad_sectors=7,300");
    EXPECT_EQ(disk.show()["bad_sectors"], "7,300");
    Fd fd(disk.dev(), O_RDWR);

    // READ(10) of LBA 6 for 2 blocks covers bad sector 7, so it fails with CHECK CONDITION, MEDIUM
    // ERROR and asc 0x11.
    SgResult r = sg_command(fd.get(), {0x28, 0, 0, 0, 0, 6, 0, 0, 2, 0}, Xfer::In, {}, 1024);
    EXPECT_EQ(r.status, 0x02);
    EXPECT_EQ(r.sense_key(), 0x03);
    EXPECT_EQ(r.asc(), 0x11) << "unrecovered read error";
    // WRITE(10) at LBA 0x012C = 300, the other bad sector, gets asc 0x0C.
    r = sg_command(fd.get(), {0x2A, 0, 0, 0, 0x01, 0x2C, 0, 0, 1, 0}, Xfer::Out, Bytes(512));
    EXPECT_EQ(r.sense_key(), 0x03);
    EXPECT_EQ(r.asc(), 0x0C) << "write error";
    r = sg_command(fd.get(), {0x28, 0, 0, 0, 0, 8, 0, 0, 1, 0}, Xfer::In, {}, 512);
    EXPECT_TRUE(r.good()) << "its neighbours are fine";

    // READ DMA over a bad sector: the controller aborts with UNC.
    r = sg_command(fd.get(), {0x85, 10 << 1, 0x0E, 0, 0, 0, 1, 0, 7, 0, 0, 0, 0, 0x40, 0xC8, 0}, Xfer::In, {},
                   512);
    // The 14-byte ATA descriptor carries status 0x51 in byte 13 and error 0x40 in byte 3.
    std::vector<uint8_t> ata = r.ata_descriptor();
    ASSERT_EQ(ata.size(), 14u);
    EXPECT_EQ(ata[13], 0x51);
    EXPECT_EQ(ata[3], 0x40);

    // An empty list clears every bad sector, and the same read then succeeds.
    disk.set("bad_sectors=");
    r = sg_command(fd.get(), {0x28, 0, 0, 0, 0, 6, 0, 0, 2, 0}, Xfer::In, {}, 1024);
    EXPECT_TRUE(r.good());
}
