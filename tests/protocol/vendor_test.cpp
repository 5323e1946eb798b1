// SMART attributes, the vendor command protocols, the vendor log commands
// and trim, against the simulated secure disk and the simulated NVMe disk:
// the commands each disk saw, in order, and what the caller gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

#include "common.h"
#include "device_helpers.h"
#include "vendor.h"

namespace {

using ptltest::Bytes;
using ptltest::DiskHandle;
using ptltest::NvmeSeen;
using ptltest::cdbs_seen;
using ptltest::nvme_seen;
using ptltest::pattern;

// The sequence's LBAs lie beyond the default 16M public area.
simtest::SimDiskOptions secure_disk()
{
    // 0xC3A6 is sector 50086, past the 32768 sectors of 16M but inside the 65536 sectors of 32M.
    simtest::SimDiskOptions o;
    o.public_size = "32M";
    return o;
}

// Only the kind changes, so the NVMe disk keeps the 32M public area and holds the same LBAs.
simtest::SimDiskOptions nvme_disk()
{
    simtest::SimDiskOptions o = secure_disk();
    o.kind = "nvme";
    return o;
}

// The LBA and sector count of a 28-bit ATA PASS-THROUGH (16) block.
struct AtaAccess {
    uint8_t command;
    uint32_t lba;
    uint32_t count;
    // Comparing all three fields lets EXPECT_EQ check whole vectors of accesses; the operator<<
    // below prints them on failure.
    bool operator==(const AtaAccess &o) const { return command == o.command && lba == o.lba && count == o.count; }
};

std::ostream &operator<<(std::ostream &out, const AtaAccess &a)
{
    return out << std::hex << "{cmd " << int(a.command) << " lba " << a.lba << " count " << a.count << "}";
}

// Keeps only 16-byte CDBs with opcode 0x85 and takes the command from byte 14, the low 24 LBA bits
// from bytes 8, 10 and 12, and the count from byte 6; ten-byte reads and writes are dropped.
// Example: bytes 8, 10, 12 of 0x4D, 0x51, 0 give lba 0x514D.
std::vector<AtaAccess> ata_accesses(const simtest::SimDisk &disk)
{
    std::vector<AtaAccess> out;
    for (const Bytes &cdb : cdbs_seen(disk)) {
        if (cdb.size() == 16 && cdb[0] == 0x85)
            out.push_back({cdb[14], static_cast<uint32_t>(cdb[8] | cdb[10] << 8 | cdb[12] << 16), cdb[6]});
    }
    return out;
}

// Sector counts are buffer sizes divided by 512, so a remainder is dropped and an empty vector
// gives 0. The pointers refer to the caller's vectors, which must outlive cmd. The two time limits
// differ so the NVMe test can see that the larger one, 9, is used.
ZV_VENDOR_CMD sequence(SELECT_PROTOCOL_TYPE ptl, uint8_t rw, Bytes &args, Bytes &data)
{
    ZV_VENDOR_CMD cmd = {};
    cmd.subcommand = 0x5C;
    cmd.rw = rw;
    cmd.args = args.data();
    cmd.args_sectors = static_cast<uint32_t>(args.size() / 512);
    cmd.data = data.data();
    cmd.data_sectors = static_cast<uint32_t>(data.size() / 512);
    cmd.args_timeout = 4;
    cmd.data_timeout = 9;
    cmd.ptl = ptl;
    return cmd;
}

// ------------------------------------------------------------ parsing

// 512 bytes of ATA SMART data whose 30 entries carry ids 1..30 except where
// `empty` says 0.
Bytes ata_smart_data(std::initializer_list<int> empty)
{
    // Entries start at byte 2 and are 12 bytes each, so 30 of them end at byte 2 + 360 = 362;
    // entry 3, for example, spans bytes 38 to 49.
    Bytes data(512, 0);
    for (int i = 0; i < 30; i++) {
        uint8_t *e = data.data() + 2 + 12 * i;
        bool blank = std::find(empty.begin(), empty.end(), i) != empty.end();
        // A listed index gets id 0; the other bytes, i * 16 + k, make each entry's content
        // distinct.
        e[0] = blank ? 0 : static_cast<uint8_t>(i + 1);
        for (int k = 1; k < 12; k++)
            e[k] = static_cast<uint8_t>(i * 16 + k);
    }
    // Filling the tail with a non-zero byte means any parse past the 30th entry would surface as
    // extra entries.
    for (size_t k = 362; k < data.size(); k++)
        data[k] = 0xAB; // beyond the attribute area: never an entry
    return data;
}

// Copies the items in list order and does not free the list; callers free it after.
std::vector<SMART_D0_DATA_ITEM> entries(PSMART_D0_LIST list)
{
    std::vector<SMART_D0_DATA_ITEM> out;
    for (; list != nullptr; list = list->next)
        out.push_back(list->d0);
    return out;
}

// With entries 1 and 3 blank, 28 remain, and each must equal its 12 source bytes, so only id 0
// entries are skipped.
TEST(ParseSmartD0, KeepsTheNonEmptyEntriesInOrder)
{
    Bytes data = ata_smart_data({1, 3});
    PSMART_D0_LIST list = parse_smart_d0(data.data(), 512, SELECT_SCSI_ATA_TYPE);
    std::vector<SMART_D0_DATA_ITEM> got = entries(list);
    free_smart_d0_list(list);
    ASSERT_EQ(got.size(), 28u);
    size_t n = 0;
    for (int i = 0; i < 30; i++) {
        if (i == 1 || i == 3)
            continue;
        EXPECT_EQ(memcmp(&got[n], data.data() + 2 + 12 * i, 12), 0) << "entry " << i;
        n++;
    }
}

TEST(ParseSmartD0, LengthDecidesHowManyEntriesCount)
{
    // ATA data (and the SCSI selector) have entries from byte 2, NVMe selectors from byte 0, and
    // the count is what fits, capped at 30. Examples: ATA 14 bytes gives (14 - 2) / 12 = 1, ATA 13
    // gives 0, NVMe 100 gives 100 / 12 = 8, and 512 either way stops at 30.
    struct Case {
        const char *what;
        SELECT_PROTOCOL_TYPE ptl;
        int32_t length;
        size_t entries;
        uint8_t first_id;
    } cases[] = {
        {"one byte of ATA data", SELECT_SCSI_ATA_TYPE, 1, 0, 0},
        {"below one entry", SELECT_SCSI_ATA_TYPE, 13, 0, 0},
        {"exactly one entry", SELECT_SCSI_ATA_TYPE, 14, 1, 0xA2},
        {"100 bytes: (100 - 2) / 12", SELECT_SCSI_ATA_TYPE, 100, 8, 0xA2},
        {"cut at 362 bytes", SELECT_SCSI_ATA_TYPE, 512, 30, 0xA2},
        {"SCSI selector reads ATA data", SELECT_SCSI_TYPE, 100, 8, 0xA2},
        {"NVMe entries start at byte 0", SELECT_NVME_TYPE, 100, 8, 0xA0},
        {"NVMe over 512 bytes", SELECT_NVME_TYPE, 512, 30, 0xA0},
        {"JMS583 parses as NVMe", SELECT_JMS583_NVME_TYPE, 12, 1, 0xA0},
        {"no data at all", SELECT_SCSI_ATA_TYPE, 0, 0, 0},
        {"negative length", SELECT_SCSI_ATA_TYPE, -1, 0, 0},
        {"most negative length", SELECT_NVME_TYPE, INT32_MIN, 0, 0},
    };
    Bytes data(512, 0);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(0xA0 + i % 12); // every entry non-empty from either start
    for (const Case &c : cases) {
        PSMART_D0_LIST list = parse_smart_d0(data.data(), c.length, c.ptl);
        std::vector<SMART_D0_DATA_ITEM> got = entries(list);
        free_smart_d0_list(list);
        EXPECT_EQ(got.size(), c.entries) << c.what;
        if (!got.empty()) {
            EXPECT_EQ(got[0].id, c.first_id) << c.what;
        }
    }
}

TEST(ParseSmartD0, EveryEntryEmptyGivesNoList)
{
    Bytes data(512, 0);
    // All-zero data makes every id 0, so no node is built and the result is null.
    EXPECT_EQ(parse_smart_d0(data.data(), 512, SELECT_SCSI_ATA_TYPE), nullptr);
    free_smart_d0_list(nullptr); // an empty list is fine to free
}

// ------------------------------------------------------------ SMART reads

// The simulator's attribute table: id=raw lines of `securedisk-sim smart`.
std::map<unsigned, uint64_t> simulator_attributes(const simtest::SimDisk &disk)
{
    std::map<unsigned, uint64_t> table;
    std::istringstream in(disk.tool_output("smart " + simtest::shell_quote(disk.dir())));
    std::string line;
    // Lines without '=' are skipped; a key or value that is not a number makes stoul or stoull
    // throw and fails the test.
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            table[std::stoul(line.substr(0, eq))] = std::stoull(line.substr(eq + 1));
    }
    return table;
}

TEST(SmartAttributes, ReadFromTheSatDiskEqualTheSimulatorsTable)
{
    simtest::SimDisk disk(secure_disk());
    disk.set("temperature=47 power_on_hours=1234 smart_supported=1");
    // Some data traffic first, so the counters are not all zero.
    {
        DiskHandle h(disk.dev());
        Bytes buf(4 * 512);
        PROTOCOL_CMD_S cmd = ptltest::zeroed_record();
        cmd.handle = h.fd();
        cmd.u.rw.sectors = 4;
        cmd.data_to = DATA_FROM_DEV;
        cmd.buffer = buf.data();
        cmd.buffer_len = static_cast<uint32_t>(buf.size());
        cmd.timeout = 10;
        ASSERT_EQ(get_protocol_func(SELECT_SCSI_ATA_TYPE)->read(&cmd), 0);
    }
    // Counting first isolates the two CDBs the SMART read itself adds after the data read above.
    size_t before = cdbs_seen(disk).size();
    std::string dev = disk.dev();
    PSMART_D0_LIST list = nullptr;
    ASSERT_EQ(ptl_get_smart_d0(dev.c_str(), SELECT_SCSI_ATA_TYPE, &list), 0);
    std::map<unsigned, uint64_t> read;
    for (PSMART_D0_LIST p = list; p != nullptr; p = p->next) {
        uint64_t raw = 0;
        // The raw value is six little-endian bytes: raw[5] is shifted in first, so raw[0] ends in
        // the low byte; raw {0x2F, 0, 0, 0, 0, 0} gives 47.
        for (int k = 5; k >= 0; k--)
            raw = raw << 8 | p->d0.raw[k];
        // A repeated id would overwrite the map entry and hide itself in the table comparison.
        EXPECT_EQ(read.count(p->d0.id), 0u) << "attribute " << int(p->d0.id) << " twice";
        read[p->d0.id] = raw;
    }
    free_smart_d0_list(list);
    EXPECT_EQ(read, simulator_attributes(disk));
    // Attribute 0xC2 carries the temperature set to 47 above.
    EXPECT_EQ(read.at(0xC2), 47u);

    std::vector<Bytes> seen = cdbs_seen(disk);
    ASSERT_EQ(seen.size(), before + 2);
    // Byte 4 is the feature (0xD8 to enable, 0xD0 to read data), bytes 10 and 12 carry 0x4F and
    // 0xC2, and byte 14 is the SMART command 0xB0; only the read moves one sector in.
    EXPECT_EQ(seen[before], (Bytes{0x85, 0x06, 0x04, 0, 0xD8, 0, 0, 0, 0, 0, 0x4F, 0, 0xC2, 0x40, 0xB0, 0}))
        << "SMART ENABLE OPERATIONS first";
    EXPECT_EQ(seen[before + 1], (Bytes{0x85, 0x08, 0x0E, 0, 0xD0, 0, 1, 0, 0, 0, 0x4F, 0, 0xC2, 0x40, 0xB0, 0}))
        << "then SMART READ DATA";
}

TEST(SmartAttributes, AFailingEnableStopsBeforeTheRead)
{
    simtest::SimDisk disk(secure_disk());
    disk.set("smart_supported=0");
    std::string dev = disk.dev();
    // A sentinel that is never dereferenced: finding it unchanged proves the failing call left the
    // output alone.
    PSMART_D0_LIST list = reinterpret_cast<PSMART_D0_LIST>(0x1); // must stay untouched
    EXPECT_EQ(PTL_STATUS_KIND(ptl_get_smart_d0(dev.c_str(), SELECT_SCSI_ATA_TYPE, &list)), PTL_ERR_IDENTIFY_SMART);
    EXPECT_EQ(list, reinterpret_cast<PSMART_D0_LIST>(0x1));
    std::vector<Bytes> seen = cdbs_seen(disk);
    // Only the enable reached the disk, so the read was never sent after the refusal.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0][4], 0xD8);
}

TEST(SmartAttributes, RefusalsLeaveTheListUntouched)
{
    simtest::SimDisk disk(secure_disk());
    std::string dev = disk.dev();
    struct Case {
        const char *what;
        const char *name;
        SELECT_PROTOCOL_TYPE ptl;
        PROTOCOL_STATUS status;
    } cases[] = {
        {"the SCSI transport has no SMART", dev.c_str(), SELECT_SCSI_TYPE, PTL_ERR_NOT_SUPPORTED},
        {"no table", dev.c_str(), SELECT_ATA_TYPE, PTL_ERR_NOT_SUPPORTED},
        {"no table beyond the registry", dev.c_str(), SELECT_PTL_END, PTL_ERR_NOT_SUPPORTED},
        {"a disk that is not there", "/dev/zv-no-such-disk", SELECT_SCSI_ATA_TYPE, PTL_ERR_NO_HANDLE},
    };
    // Each refusal is decided before any command is sent, which the empty CDB record after the
    // loop confirms.
    for (const Case &c : cases) {
        PSMART_D0_LIST list = reinterpret_cast<PSMART_D0_LIST>(0x1);
        EXPECT_EQ(ptl_get_smart_d0(c.name, c.ptl, &list), c.status) << c.what;
        EXPECT_EQ(list, reinterpret_cast<PSMART_D0_LIST>(0x1)) << c.what;
    }
    EXPECT_TRUE(cdbs_seen(disk).empty());
}

TEST(SmartAttributes, NvmeReadsTheHealthLog)
{
    simtest::SimDisk disk(nvme_disk());
    disk.set("temperature=50 power_on_hours=77");
    std::string dev = disk.dev();
    Bytes log(512, 0xEE);
    ASSERT_EQ(ptl_get_smart_d0_buffer(dev.c_str(), SELECT_NVME_TYPE, log.data(), 512), 0);
    // The health log's temperature at bytes 1 and 2 is in kelvin, so 50 reads back as 323;
    // power-on hours sit at byte 128.
    EXPECT_EQ(get_le16(log.data() + 1), 50 + 273);
    EXPECT_EQ(get_le64(log.data() + 128), 77u);
    std::vector<NvmeSeen> seen = nvme_seen(disk);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].opcode, 0x06u);
    EXPECT_EQ(seen[1].opcode, 0x02u) << "the standard log, not a vendor command";
    // cdw14 is 0 here, where the vendor commands below carry 0x68343750.
    EXPECT_EQ(seen[1].cdw14, 0u);

    PSMART_D0_LIST list = nullptr;
    ASSERT_EQ(ptl_get_smart_d0(dev.c_str(), SELECT_NVME_TYPE, &list), 0);
    std::vector<SMART_D0_DATA_ITEM> got = entries(list);
    free_smart_d0_list(list);
    // The log read as 12-byte entries from byte 0: the first carries the
    // critical warning (0) as its id and is empty.
    PSMART_D0_LIST expected = parse_smart_d0(log.data(), 512, SELECT_NVME_TYPE);
    std::vector<SMART_D0_DATA_ITEM> want = entries(expected);
    free_smart_d0_list(expected);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(memcmp(&got[i], &want[i], 12), 0) << "entry " << i;
}

// ------------------------------------------------------------ ATA-side sequence

TEST(VendorSequence, FiveSectorCommandsOnTheSatDisk)
{
    simtest::SimDisk disk(secure_disk());
    Bytes args = pattern(512, 7);
    Bytes data(2 * 512, 0);
    // rw 1 makes the last step a read: after three one-sector key reads, the arguments are written
    // at 0xC3A6 and two sectors are read back from there.
    ZV_VENDOR_CMD cmd = sequence(SELECT_SCSI_ATA_TYPE, 1, args, data);
    DiskHandle h(disk.dev());
    ASSERT_EQ(zv_vendor(h.fd(), &cmd), 0);
    // IDENTIFY DEVICE first: the steps go only to the secure disk.
    std::vector<AtaAccess> want = {
        {0xEC, 0, 1},      {0xC8, 0x514D, 1}, {0xC8, 0x3754, 1},
        {0xC8, 0x6B52, 1}, {0xCA, 0xC3A6, 1}, {0xC8, 0xC3A6, 2},
    };
    EXPECT_EQ(ata_accesses(disk), want);
    // The first sector read back is the one the arguments were just written to, so it must equal
    // them.
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 512), args) << "the data read starts at the sector written";
}

TEST(VendorSequence, EachFailingStepHasItsStatusAndEndsTheSequence)
{
    struct Case {
        uint64_t bad_sector;
        uint8_t rw;
        PROTOCOL_STATUS status;
        size_t commands;
    } cases[] = {
        // commands: the IDENTIFY that checks the disk, then the steps sent
        {0x514D, 1, PTL_ERR_VENDOR_KEY_READ, 2},   {0x3754, 1, PTL_ERR_VENDOR_KEY_READ, 3},
        {0x6B52, 0, PTL_ERR_VENDOR_KEY_READ, 4},   {0xC3A6, 1, PTL_ERR_VENDOR_ARG_WRITE, 5},
        {0xC3A7, 1, PTL_ERR_VENDOR_DATA_READ, 6},  {0xC3A7, 0, PTL_ERR_VENDOR_DATA_WRITE, 6},
    };
    simtest::SimDisk disk(secure_disk());
    // One disk serves every row; the bad sector is reset for each row, and the count taken before
    // isolates that row's accesses.
    for (const Case &c : cases) {
        disk.set("bad_sectors=" + std::to_string(c.bad_sector));
        size_t before = ata_accesses(disk).size();
        Bytes args = pattern(512, 8);
        Bytes data(2 * 512, 0);
        ZV_VENDOR_CMD cmd = sequence(SELECT_SCSI_ATA_TYPE, c.rw, args, data);
        DiskHandle h(disk.dev());
        // Each row's count is the IDENTIFY plus the steps up to and including the failing one;
        // 0xC3A7 is the second sector of the final two-sector access, so that access fails and its
        // logged lba is 0xC3A6.
        EXPECT_EQ(zv_ata_vendor_five_cmd(h.fd(), &cmd), c.status) << "bad sector " << c.bad_sector;
        std::vector<AtaAccess> seen = ata_accesses(disk);
        EXPECT_EQ(seen.size() - before, c.commands) << "bad sector " << c.bad_sector;
        EXPECT_EQ(seen.back().lba, c.bad_sector == 0xC3A7 ? 0xC3A6u : c.bad_sector) << "the failing step is last";
    }
}

TEST(VendorSequence, ScsiTransportUsesTenByteReadsAndWrites)
{
    simtest::SimDisk disk(secure_disk());
    Bytes args = pattern(512, 9);
    Bytes data = pattern(512, 10);
    ZV_VENDOR_CMD cmd = sequence(SELECT_SCSI_TYPE, 0, args, data);
    DiskHandle h(disk.dev());
    ASSERT_EQ(zv_vendor(h.fd(), &cmd), 0);
    std::vector<Bytes> seen = cdbs_seen(disk);
    // Only the IDENTIFY (0xEC in byte 14) goes through ATA PASS-THROUGH; the steps become READ(10)
    // 0x28 and WRITE(10) 0x2A with a big-endian LBA in bytes 2 to 5 and one sector in bytes 7 and
    // 8. With rw 0 the last step writes the one data sector.
    std::vector<Bytes> want = {
        {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0},
        {0x28, 0, 0, 0, 0x51, 0x4D, 0, 0, 1, 0}, {0x28, 0, 0, 0, 0x37, 0x54, 0, 0, 1, 0},
        {0x28, 0, 0, 0, 0x6B, 0x52, 0, 0, 1, 0}, {0x2A, 0, 0, 0, 0xC3, 0xA6, 0, 0, 1, 0},
        {0x2A, 0, 0, 0, 0xC3, 0xA6, 0, 0, 1, 0},
    };
    EXPECT_EQ(seen, want);
}

// On a disk that is not the secure disk the five steps are plain sector
// reads and writes: the sequence must not reach it, and the user's data at
// 0xC3A6 stay as they were.
TEST(VendorSequence, RefusedOnADiskThatIsNotTheSecureDisk)
{
    simtest::SimDiskOptions o = nvme_disk();
    o.public_size = "32M"; // holds LBA 0xC3A6
    simtest::SimDisk disk(o);
    PPROTOCOL_FUNC_S nvme = get_protocol_func(SELECT_NVME_TYPE);
    Bytes user = pattern(3 * 512, 14);
    PROTOCOL_CMD_S w = ptltest::zeroed_record();
    w.u.rw.lba = 0xC3A6;
    w.u.rw.sectors = 3;
    w.data_to = DATA_TO_DEV;
    w.buffer = user.data();
    w.buffer_len = static_cast<uint32_t>(user.size());
    {
        DiskHandle h(disk.dev());
        w.handle = h.fd();
        // The user's sectors are written first so that any sequence step landing on 0xC3A6 would
        // show in the read-back.
        ASSERT_EQ(nvme->write(&w), 0);
    }
    size_t before = nvme_seen(disk).size();

    for (uint8_t rw : {0, 1}) {
        Bytes args = pattern(512, 15);
        Bytes data = pattern(2 * 512, 16);
        ZV_VENDOR_CMD cmd = sequence(SELECT_NVME_TYPE, rw, args, data);
        DiskHandle h(disk.dev());
        // Both directions must be refused before any command is issued, as the unchanged count
        // below shows.
        EXPECT_EQ(zv_ata_vendor_five_cmd(h.fd(), &cmd), PTL_ERR_NOT_SECURE_DISK) << "rw " << int(rw);
    }
    EXPECT_EQ(nvme_seen(disk).size(), before) << "not one command reached the disk";

    Bytes back(3 * 512);
    // Copying w keeps the same LBA, count and length, so exactly the written sectors are read
    // back.
    PROTOCOL_CMD_S r = w;
    r.data_to = DATA_FROM_DEV;
    r.buffer = back.data();
    DiskHandle h(disk.dev());
    r.handle = h.fd();
    ASSERT_EQ(nvme->read(&r), 0);
    EXPECT_EQ(back, user) << "the user's sectors at 0xC3A6 are untouched";
}

TEST(VendorSequence, NoTableForTheSelector)
{
    Bytes args(512), data(512);
    ZV_VENDOR_CMD cmd = sequence(SELECT_ATA_TYPE, 1, args, data);
    // Handle -1 is enough: the refusal comes from the selector alone, before any use of the
    // handle.
    EXPECT_EQ(zv_vendor(-1, &cmd), PTL_ERR_NOT_SUPPORTED);
    cmd.ptl = SELECT_JMS583_NVME_TYPE; // not the NVMe sequence: no table for it either
    EXPECT_EQ(zv_vendor(-1, &cmd), PTL_ERR_NOT_SUPPORTED);
}

// ------------------------------------------------------------ NVMe sequence

TEST(NvmeVendorSequence, ThreeVendorCommandsWithTheSubcommandInCdw12)
{
    // First 0xF9 sends the two argument sectors, 0xFC moves no data, then 0xFA reads 512 bytes (rw
    // 1) or 0xF9 writes them (rw 0). cdw10 is length / 4, e.g. 1024 / 4 = 256, and the 9000 ms
    // limit is 9 seconds, the larger of 4 and 9.
    struct Case {
        uint8_t rw;
        uint32_t last_opcode;
    } cases[] = {{1, 0xFA}, {0, 0xF9}};
    for (const Case &c : cases) {
        simtest::SimDisk disk(nvme_disk());
        Bytes args = pattern(2 * 512, 12);
        Bytes data = c.rw ? Bytes(512, 0) : pattern(512, 13);
        ZV_VENDOR_CMD cmd = sequence(SELECT_NVME_TYPE, c.rw, args, data);
        DiskHandle h(disk.dev());
        ASSERT_EQ(zv_vendor(h.fd(), &cmd), 0) << "rw " << int(c.rw);

        std::vector<NvmeSeen> seen = nvme_seen(disk);
        ASSERT_EQ(seen.size(), 3u) << "rw " << int(c.rw);
        const uint32_t opcodes[] = {0xF9, 0xFC, c.last_opcode};
        const uint32_t lengths[] = {1024, 0, 512};
        for (size_t i = 0; i < 3; i++) {
            EXPECT_TRUE(seen[i].admin);
            EXPECT_EQ(seen[i].opcode, opcodes[i]) << "rw " << int(c.rw) << " step " << i + 1;
            EXPECT_EQ(seen[i].len, lengths[i]) << "step " << i + 1;
            EXPECT_EQ(seen[i].cdw10, lengths[i] / 4) << "step " << i + 1;
            EXPECT_EQ(seen[i].cdw12, 0x5Cu) << "step " << i + 1;
            EXPECT_EQ(seen[i].cdw14, 0x68343750u) << "step " << i + 1;
            EXPECT_EQ(seen[i].nsid, 1u) << "step " << i + 1;
            EXPECT_EQ(seen[i].timeout_ms, 9000u) << "the larger of the two time limits";
        }
        if (c.rw) {
            // The simulator echoes the argument mailbox, so a read returns the first argument
            // sector.
            EXPECT_EQ(data, Bytes(args.begin(), args.begin() + 512)) << "the mailbox gives the arguments back";
        }
    }
}

TEST(NvmeVendorSequence, AFailingCommandEndsTheSequenceUnchanged)
{
    simtest::SimDisk disk(nvme_disk());
    Bytes args, data(512);
    // Empty args give args_sectors 0; the first command fails with the status recorded below and
    // nothing follows it.
    ZV_VENDOR_CMD cmd = sequence(SELECT_NVME_TYPE, 1, args, data); // no argument sectors
    DiskHandle h(disk.dev());
    EXPECT_EQ(PTL_STATUS_KIND(zv_vendor(h.fd(), &cmd)), PTL_ERR_IOCTL);
    std::vector<NvmeSeen> seen = nvme_seen(disk);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].opcode, 0xF9u);
    EXPECT_EQ(seen[0].status, 0x4002u);
}

// ------------------------------------------------------------ vendor logs

TEST(VendorLogs, OneCommandAlwaysUsesTheSatTransport)
{
    simtest::SimDisk disk(secure_disk());
    DiskHandle h(disk.dev());
    struct Case {
        uint32_t rw;
        uint8_t command;
        uint8_t protocol_byte;
        uint8_t length_byte;
    } cases[] = {{1, 0x2F, (PIO_DATA_IN << 1) | 1, 0x0E}, {0, 0x3F, (PIO_DATA_OUT << 1) | 1, 0x06}};
    for (const Case &c : cases) {
        Bytes buffer = pattern(2 * 512, 14);
        ZV_VENDOR_ONE_CMD cmd = {};
        cmd.timeout = 5;
        cmd.rw = c.rw;
        cmd.lba = 0x1234567890ull;
        cmd.buffer = buffer.data();
        cmd.buffer_len = 1024;
        cmd.ptl = SELECT_NVME_TYPE;
        cmd.disk_handle = h.fd();
        // The secure disk's controller has no log commands: it aborts, and
        // the SG_IO status comes back unchanged (CHECK CONDITION).
        EXPECT_EQ(zv_vendor_one_cmd(&cmd), PTL_STATUS(0x02, PTL_ERR_SG_STATUS)) << "rw " << c.rw;
        EXPECT_EQ(cmd.ptl, SELECT_SCSI_ATA_TYPE) << "the caller's selector is overwritten";
        // 48-bit registers: LBA 0-7 in byte 8, 24-31 in byte 7, 8-15 in 10,
        // 32-39 in 9, 16-23 in 12, 40-47 in 11.
        Bytes want = {0x85, c.protocol_byte, c.length_byte, 0, 0, 0, 2, 0x34, 0x90, 0x12, 0x78, 0x00, 0x56, 0x40,
                      c.command, 0};
        EXPECT_EQ(cdbs_seen(disk).back(), want) << "rw " << c.rw;
        EXPECT_EQ(simtest::record_field(disk.commands().back(), "ata"), "51/04") << "aborted by the controller";
    }
}

TEST(VendorLogs, FdReadLogCommand)
{
    simtest::SimDisk disk(secure_disk());
    DiskHandle h(disk.dev());
    Bytes buffer(3 * 512);
    // index 0x0201 lands low byte first in the LBA bytes, 0x01 in byte 8 and 0x02 in byte 10, and
    // the feature in byte 4; the count of 3 is 1536 / 512, and this command has no 48-bit bit.
    FD_CMD_ARG arg = {};
    arg.feature = FD_FW_LOG_PAGE_NUMBER_FEATURE;
    arg.index = 0x0201;
    arg.buffer = buffer.data();
    arg.buffer_len = 3 * 512;
    arg.ptl = SELECT_SCSI_TYPE;
    arg.disk_handle = h.fd();
    EXPECT_EQ(send_fd_read_log(&arg), PTL_STATUS(0x02, PTL_ERR_SG_STATUS));
    EXPECT_EQ(arg.ptl, SELECT_SCSI_ATA_TYPE);
    EXPECT_EQ(cdbs_seen(disk).back(),
              (Bytes{0x85, UDMA_DATA_IN << 1, 0x0E, 0, 0xA1, 0, 3, 0, 0x01, 0, 0x02, 0, 0, 0x40, 0xFD, 0}));
    EXPECT_EQ(simtest::record_field(disk.commands().back(), "dir"), "in");
    EXPECT_EQ(simtest::record_field(disk.commands().back(), "len"), "1536");
}

TEST(VendorLogs, NvmeSystemInformation)
{
    simtest::SimDisk disk(nvme_disk());
    DiskHandle h(disk.dev());
    NVME_SYS_INFO info;
    // Filling with 0xEE makes any field the call did not write stand out.
    memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(nvme_0xC2(h.fd(), &info), 0);
    EXPECT_EQ(info.signature, 0x68343750u) << "the controller's vendor signature";
    EXPECT_EQ(info.romversion, 0x00010000u);
    EXPECT_EQ(info.fw_type, 1);
    std::vector<NvmeSeen> seen = nvme_seen(disk);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].opcode, 0xC2u);
    // cdw10 here is 2048 / 4 - 1 = 511, one less than the length / 4 rule of the vendor sequence.
    EXPECT_EQ(seen[0].cdw10, 511u);
    EXPECT_EQ(seen[0].nsid, 1u);
    EXPECT_EQ(seen[0].len, 2048u);
    EXPECT_EQ(seen[0].timeout_ms, 10000u);
}

TEST(VendorLogs, SignaturesSpellTheirBytes)
{
    EXPECT_EQ(memcmp(&g_nvme_vender_signitrue, "h47P", 4), 0);
    std::string magic;
    // Each of the first two 16-bit words gives its high byte, then its low byte; VENDOR_MAGIC_NUM
    // must hold the same four bytes in host memory order.
    for (int i = 0; i < 2; i++) {
        magic.push_back(static_cast<char>(G_ZV_VENDOR_CMD[i] >> 8));
        magic.push_back(static_cast<char>(G_ZV_VENDOR_CMD[i] & 0xFF));
    }
    EXPECT_EQ(magic, "QM7T");
    uint32_t vendor_magic = VENDOR_MAGIC_NUM;
    EXPECT_EQ(memcmp(&vendor_magic, magic.data(), 4), 0);
}

// ------------------------------------------------------------ trim

TEST(Trim, ReportedAsNotSupportedOnEveryTransport)
{
    simtest::SimDisk nvme(nvme_disk());
    simtest::SimDisk sat(secure_disk());
    std::string nvme_dev = nvme.dev(), sat_dev = sat.dev();

    testing::internal::CaptureStdout();
    // Only the NVMe path prints the range it was asked for before refusing; the SAT and SCSI paths
    // refuse silently.
    EXPECT_EQ(ptl_trim(nvme_dev.c_str(), SELECT_NVME_TYPE, 5, 7), PTL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "lba[5] count[7]\n");

    testing::internal::CaptureStdout();
    EXPECT_EQ(ptl_trim(sat_dev.c_str(), SELECT_SCSI_ATA_TYPE, 5, 7), PTL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(ptl_trim(sat_dev.c_str(), SELECT_SCSI_TYPE, 5, 7), PTL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_EQ(ptl_trim("/dev/zv-no-such-disk", SELECT_NVME_TYPE, 0, 1), PTL_ERR_NO_HANDLE);
    // The helpers refuse even with handle -1, and the empty records show that no trim command
    // reached either disk.
    EXPECT_EQ(nvme_win_trim(-1, 0, 1), PTL_ERR_NOT_SUPPORTED);
    Bytes buffer(512);
    EXPECT_EQ(zv_nvme_vendor_smart(-1, buffer.data(), 512), PTL_ERR_NOT_SUPPORTED);
    EXPECT_TRUE(nvme_seen(nvme).empty());
    EXPECT_TRUE(cdbs_seen(sat).empty());
}

} // namespace
