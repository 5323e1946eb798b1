// The securedisk-sim tool: makes a simulated secure disk in a state
// directory, shows and changes its state, plugs it out and in, lists it the
// way lsblk lists disks, prints its SMART table and command record, and
// removes it with everything it made (loop devices, nodes, the directory).
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "backing_store.h"
#include "controller_datasheet.h"
#include "disk_state.h"
#include "byte_order.h"
#include "enumeration.h"
#include "nvme_controller.h"
#include "sim_util.h"
#include "smart_data.h"
#include "tcmu_server.h"
#include "usb_server.h"

namespace zvsim {
namespace {

// The exit status for usage errors and for a missing command.
constexpr int kExitUsage = 2;
// The system lsblk that cmd_lsblk runs through popen before adding the simulated disks.
constexpr const char *kRealLsblk = "/usr/bin/lsblk";
// How long remove waits for loop devices to detach.
constexpr int kDetachWaitMs = 3000;
// The serial's length limit is the IDENTIFY serial field's length.
constexpr size_t kMaxSerialLen = ata::id::kSerialLen;

// A separate type lets main return the usage exit status instead of 1.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

const char kHelp[] =
    "usage: securedisk-sim COMMAND [ARGS]\n"
    "\n"
    "A simulated ZV Secure Disk. Programs run with\n"
    "  LD_PRELOAD=<build>/lib/libsecuredisk-sim.so SECUREDISK_SIM=DIR[:DIR...]\n"
    "see each DIR's disk at its /dev name and talk to it with SG_IO.\n"
    "\n"
    "commands:\n"
    "  create DIR [--kind secure|nvme] [--dev /dev/NAME] [--serial S] [--tries N]\n"
    "         [--public-size SIZE] [--private-size SIZE] [--reenum-ms MS]\n"
    "         [--next-dev /dev/NAME2] [--backing loop|image] [--nsid N]\n"
    "         [--lba-size 512|4096]\n"
    "      make a disk (SIZE: bytes or K/M/G; defaults: the secure disk at a free\n"
    "      /dev/sdqXXX (NVMe: /dev/nvmeNNNn1), a random serial, 5 tries, 16M\n"
    "      public, 512M private, 1000 ms, namespace id 1, 512-byte NVMe blocks)\n"
    "  show DIR                 state as key=value lines\n"
    "  set DIR KEY=VALUE...     next_dev, reenum_ms, tries_left, tries_max,\n"
    "                           password (empty: none), prompt, temperature,\n"
    "                           power_on_hours, bad_sectors (LBA,LBA...),\n"
    "                           smart_supported (0|1), lpa (NVMe),\n"
    "                           signature (0: another maker's USB disk),\n"
    "                           reset_ms (the vendor reset's answer time),\n"
    "                           reset_refused (0|1)\n"
    "  replug DIR [--dev /dev/NEW]   power cycle (locked again)\n"
    "  smart DIR                SMART attributes as id=raw lines (decimal; NVMe:\n"
    "                           the health log's counters as name=value lines)\n"
    "  log DIR                  the command record\n"
    "  lsblk [DIR...] [LSBLK OPTIONS]   lsblk plus the simulated disks\n"
    "  remove DIR               detach, remove its nodes, delete DIR\n"
    "  serve DIR [--name NAME] [--ready FILE]\n"
    "  serve-usb DIR [--name NAME] [--udc UDC] [--ready FILE]\n"
    "      (root, in a kernel with target_core_user and tcm_loop) put a disk made\n"
    "      with --backing image behind the kernel's SCSI stack until SIGTERM\n"
    "  help\n";

// ------------------------------------------------------------ helpers
std::string canonical_dir(const std::string &dir) {
    char buf[PATH_MAX];
    // Throws when the path cannot be resolved, for example when it does not exist.
    if (!::realpath(dir.c_str(), buf)) throw_errno(dir);
    return buf;
}

bool path_exists(const std::string &path) {
    struct stat st;
    // lstat counts a dangling symlink as existing, so such a name is never chosen for a node.
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_disk_dir(const std::string &dir) {
    DiskState s;
    // A directory counts as a disk only when its state loads.
    return try_load_state(DiskDir(dir), &s);
}

std::string random_letters(size_t n, const char *alphabet) {
    size_t len = std::strlen(alphabet);
    std::string out;
    // The /dev/urandom bytes are mixed with a seed made from the pid and the clock. If the open or
    // read fails, the buffer stays zero and only the seed varies; beyond 64 letters the bytes
    // repeat.
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    unsigned char buf[64] = {};
    if (fd >= 0) {
        if (::read(fd, buf, sizeof buf) < 0) std::memset(buf, 0, sizeof buf);
        ::close(fd);
    }
    unsigned seed = static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(monotonic_ms());
    for (size_t i = 0; i < n; ++i) {
        unsigned v = buf[i % sizeof buf] ^ (seed >> (i % 16));
        out.push_back(alphabet[v % len]);
    }
    return out;
}

// Names the disks of SECUREDISK_SIM hold or will take.
std::set<std::string> names_in_use() {
    // Directories of SECUREDISK_SIM without a loadable state are skipped; both a disk's current
    // name and its next name count as taken.
    std::set<std::string> names;
    for (const auto &dir : sim_dirs_from_env()) {
        DiskState s;
        if (!try_load_state(DiskDir(dir), &s)) continue;
        names.insert(s.dev);
        if (!s.next_dev.empty()) names.insert(s.next_dev);
    }
    return names;
}

void check_free_name(const std::string &dev, const char *what, DiskKind kind) {
    if (!valid_dev_name(dev, kind))
        throw UsageError(std::string(what) + " " + dev +
                         (kind == DiskKind::Nvme
                              ? " is not an NVMe namespace name /dev/nvme<N>n<M>"
                              : " is not a whole-disk name /dev/[a-z][a-z0-9]* (not ending in a digit)"));
    // Any existing path is refused, whether or not it is a device node.
    if (path_exists(dev)) throw SimError(dev + " already exists and is not this disk's", EEXIST);
    if (names_in_use().count(dev)) throw SimError(dev + " is taken by another simulated disk", EEXIST);
}

std::string pick_dev_name(DiskKind kind) {
    // Up to 100 random names such as /dev/sdq plus three letters are tried before giving up.
    for (int i = 0; i < 100; ++i) {
        std::string dev = kind == DiskKind::Nvme
                              ? "/dev/nvme" + random_letters(3, "0123456789") + "n1"
                              : "/dev/sdq" + random_letters(3, "abcdefghijklmnopqrstuvwxyz");
        if (!path_exists(dev) && !names_in_use().count(dev)) return dev;
    }
    throw SimError("no free /dev name found", EEXIST);
}

bool valid_serial(const std::string &s) {
    // The serial must be 1 to kMaxSerialLen characters drawn from letters, digits, '-', '_' and
    // '.'.
    if (s.empty() || s.size() > kMaxSerialLen) return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

std::string prompt_text(const DiskState &s) {
    std::string out;
    // Stops at the first zero byte, doubles backslashes, keeps printable ASCII as it is and writes
    // other bytes as \xNN (0x07 becomes \x07), so the output fits one key=value line.
    for (uint8_t c : s.prompt) {
        if (c == 0) break;
        if (c == '\\') out += "\\\\";
        else if (c >= 0x20 && c < 0x7F) out.push_back(static_cast<char>(c));
        else {
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// Runs f on the disk's state under its lock, with pending events applied,
// and saves the result.
template <class F>
void with_disk(const std::string &dir, F f) {
    // Every step runs under the directory lock: pending events are applied before f, and the state
    // is saved after it. If f throws, the save is skipped and the file on disk keeps its old
    // state.
    DiskDir d(canonical_dir(dir));
    DirLock lock(d);
    DiskState s = load_state(d);
    catch_up(d, s);
    f(d, s);
    save_state(d, s);
}

long long int_option(const std::string &name, const std::string &value, long long min,
                     long long max) {
    long long v = 0;
    if (!parse_int(value, min, max, &v))
        throw UsageError(name + " must be a number from " + std::to_string(min) + " to " +
                         std::to_string(max));
    return v;
}

uint64_t size_option(const std::string &name, const std::string &value) {
    uint64_t bytes = 0;
    if (!parse_size(value, &bytes)) throw UsageError(name + ": bad size " + value);
    // Areas must be whole 512-byte sectors.
    if (bytes % kSectorSize) throw UsageError(name + " must be a multiple of 512 bytes");
    return bytes;
}

void check_area_sizes(uint64_t public_bytes, uint64_t private_bytes) {
    // The public area must be at least kMinAreaBytes and at most 0x80000 sectors; the private area
    // must be larger than 0x80000 sectors and at most kMaxPrivateBytes.
    if (public_bytes < kMinAreaBytes) throw UsageError("the public area must be at least 1M");
    if (public_bytes / kSectorSize > kPublicMaxSectors)
        throw UsageError("the public area must not exceed 0x80000 sectors (256M)");
    if (private_bytes / kSectorSize <= kPublicMaxSectors)
        throw UsageError("the private area must exceed 0x80000 sectors (256M)");
    if (private_bytes > kMaxPrivateBytes) throw UsageError("the private area must not exceed 2T");
}

// ------------------------------------------------------------ create
int cmd_create(const std::vector<std::string> &args) {
    // DIR must come first and must not look like an option.
    if (args.empty() || starts_with(args[0], "-")) throw UsageError("create needs a DIR");
    const std::string dir_arg = args[0];
    std::string dev, next_dev, serial;
    int tries = ata::kDefaultTries;
    uint64_t public_bytes = kDefaultPublicBytes, private_bytes = kDefaultPrivateBytes;
    int reenum = kDefaultReenumMs;
    std::string backing;
    DiskKind kind = DiskKind::Secure;
    uint32_t nsid = nvme::kDefaultNsid;
    bool nsid_given = false;
    uint32_t lba_size = nvme::kBlockSize;
    bool lba_size_given = false;
    // Options come in pairs; one without a value is an error, and a repeated option keeps its last
    // value.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &opt = args[i];
        if (i + 1 >= args.size()) throw UsageError(opt + " needs a value");
        const std::string &val = args[++i];
        if (opt == "--dev") dev = val;
        else if (opt == "--serial") serial = val;
        else if (opt == "--tries") tries = static_cast<int>(int_option(opt, val, ata::kMinTries, ata::kMaxTries));
        else if (opt == "--public-size") public_bytes = size_option(opt, val);
        else if (opt == "--private-size") private_bytes = size_option(opt, val);
        else if (opt == "--reenum-ms") reenum = static_cast<int>(int_option(opt, val, 0, kMaxReenumMs));
        else if (opt == "--next-dev") next_dev = val;
        else if (opt == "--backing") backing = val;
        else if (opt == "--kind") {
            if (val == "secure") kind = DiskKind::Secure;
            else if (val == "nvme") kind = DiskKind::Nvme;
            else throw UsageError("--kind is secure or nvme");
        } else if (opt == "--nsid") {
            nsid = static_cast<uint32_t>(int_option(opt, val, 1, nvme::kMaxNsid));
            nsid_given = true;
        } else if (opt == "--lba-size") {
            if (val == "512") lba_size = nvme::kBlockSize;
            else if (val == "4096") lba_size = nvme::kLargeBlockSize;
            else throw UsageError("--lba-size is 512 or 4096");
            lba_size_given = true;
        } else throw UsageError("unknown option " + opt);
    }
    // --nsid and --lba-size are accepted only together with --kind nvme.
    if (nsid_given && kind != DiskKind::Nvme) throw UsageError("--nsid needs --kind nvme");
    if (lba_size_given && kind != DiskKind::Nvme) throw UsageError("--lba-size needs --kind nvme");
    // With 4096-byte blocks, a public size of 6144 bytes is refused.
    if (public_bytes % lba_size != 0) throw UsageError("--public-size must be a multiple of --lba-size");
    check_area_sizes(public_bytes, private_bytes);
    // The default serial is "ZV" plus 12 random characters, 14 in all.
    if (serial.empty()) serial = "ZV" + random_letters(12, "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ");
    if (!valid_serial(serial))
        throw UsageError("the serial must be 1 to 20 characters of A-Z a-z 0-9 - _ .");
    if (dev.empty()) dev = pick_dev_name(kind);
    else check_free_name(dev, "--dev", kind);
    if (!next_dev.empty()) {
        check_free_name(next_dev, "--next-dev", kind);
        if (next_dev == dev) throw UsageError("--next-dev must differ from --dev");
    }
    // Root defaults to loop backing and everyone else to image files; asking for loop without root
    // is an error.
    BackingMode mode = running_as_root() ? BackingMode::Loop : BackingMode::Image;
    if (backing == "loop") {
        if (!running_as_root()) throw SimError("loop backing needs root and /dev/loop-control", EPERM);
        mode = BackingMode::Loop;
    } else if (backing == "image") {
        mode = BackingMode::Image;
    } else if (!backing.empty()) {
        throw UsageError("--backing is loop or image");
    }

    bool made_dir = false;
    struct stat st;
    // An existing directory is reused only when it holds no state; a directory made here is
    // remembered so the rollback can remove it.
    if (::stat(dir_arg.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throw SimError(dir_arg + " is not a directory", ENOTDIR);
        if (path_exists(dir_arg + "/state")) throw SimError(dir_arg + " already holds a disk", EEXIST);
    } else {
        if (::mkdir(dir_arg.c_str(), 0755) != 0) throw_errno("cannot make " + dir_arg);
        made_dir = true;
    }
    DiskDir d(canonical_dir(dir_arg));
    try {
        // The lock is held until the disk and its state are fully written.
        DirLock lock(d);
        DiskState s;
        s.kind = kind;
        s.nsid = nsid;
        s.lba_size = lba_size;
        s.dev = dev;
        s.next_dev = next_dev;
        s.serial = serial;
        s.mode = mode;
        s.public_sectors = public_bytes / kSectorSize;
        s.private_sectors = private_bytes / kSectorSize;
        s.tries_max = tries;
        s.tries_left = tries;
        s.reenum_ms = reenum;
        create_sparse_image(d.image(Area::Public), public_bytes);
        create_sparse_image(d.image(Area::Private), private_bytes);
        // The disk is made present before its state is saved; if saving fails, depart undoes the
        // arrival before the error goes on.
        arrive(d, s, false);
        try {
            save_state(d, s);
        } catch (...) {
            depart(d, s);
            throw;
        }
        std::printf("%s\n", s.dev.c_str());
    } catch (...) {
        for (const char *f : {"/state", "/state.new", "/lock", "/commands.log", "/public.img",
                              "/private.img", "/firmware.img", "/vendor.bin"})
            ::unlink((d.dir + f).c_str());
        if (made_dir) ::rmdir(d.dir.c_str());
        throw;
    }
    return 0;
}

std::string bad_sector_list(const DiskState &s) {
    std::string out;
    for (uint64_t lba : s.bad_sectors) out += (out.empty() ? "" : ",") + std::to_string(lba);
    return out;
}

// ------------------------------------------------------------ show
int cmd_show(const std::vector<std::string> &args) {
    if (args.size() != 1) throw UsageError("show needs exactly one DIR");
    with_disk(args[0], [](const DiskDir &d, DiskState &s) {
        std::string backing = "none";
        // The backing shown is the loop device or the image of the presented area, or "none" while
        // the disk is absent.
        if (s.present)
            backing = s.mode == BackingMode::Loop ? s.loop : d.image(s.presented_area());
        // A std::map prints the keys in sorted order, not in the order written here.
        std::map<std::string, std::string> kv = {
            {"dir", d.dir},
            {"dev", s.dev},
            {"next_dev", s.next_dev},
            {"serial", s.serial},
            {"password_set", std::to_string(s.password_set)},
            {"tries_left", std::to_string(s.tries_left)},
            {"tries_max", std::to_string(s.tries_max)},
            {"locked", std::to_string(s.locked())},
            {"unlocked", std::to_string(s.unlocked)},
            {"verified", std::to_string(s.verified)},
            {"present", std::to_string(s.present)},
            {"area", s.presented_area() == Area::Private ? "private" : "public"},
            {"prompt", prompt_text(s)},
            {"public_sectors", std::to_string(s.public_sectors)},
            {"private_sectors", std::to_string(s.private_sectors)},
            {"presented_sectors", std::to_string(s.presented_sectors())},
            {"backing", backing},
            {"backing_mode", s.mode == BackingMode::Loop ? "loop" : "image"},
            {"reenum_ms", std::to_string(s.reenum_ms)},
            {"reset_ms", std::to_string(s.reset_ms)},
            {"reset_refused", std::to_string(s.reset_refused)},
            {"generation", std::to_string(s.generation)},
            {"commands", std::to_string(s.commands)},
            {"smart_enabled", std::to_string(s.smart_enabled)},
            {"smart_supported", std::to_string(s.smart_supported)},
            {"signature", std::to_string(s.signature)},
            {"kind", s.kind == DiskKind::Nvme ? "nvme" : "secure"},
            {"nsid", std::to_string(s.nsid)},
            {"lpa", std::to_string(s.lpa)},
            {"lba_size", std::to_string(s.lba_size)},
            {"bad_sectors", bad_sector_list(s)},
        };
        for (const auto &e : kv) std::printf("%s=%s\n", e.first.c_str(), e.second.c_str());
    });
    return 0;
}

// ------------------------------------------------------------ set
int cmd_set(const std::vector<std::string> &args) {
    if (args.size() < 2) throw UsageError("set needs a DIR and KEY=VALUE pairs");
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t i = 1; i < args.size(); ++i) {
        size_t eq = args[i].find('=');
        if (eq == std::string::npos) throw UsageError("not KEY=VALUE: " + args[i]);
        pairs.emplace_back(args[i].substr(0, eq), args[i].substr(eq + 1));
    }
    with_disk(args[0], [&pairs](const DiskDir &d, DiskState &s) {
        // Changes are made on a copy. Any UsageError leaves s untouched, and with_disk then saves
        // nothing.
        DiskState n = s;   // all or nothing
        bool wipe = false;
        for (const auto &kv : pairs) {
            const std::string &k = kv.first, &v = kv.second;
            if (k == "next_dev") {
                if (!v.empty() && v != n.dev) check_free_name(v, "next_dev", n.kind);
                // A next_dev equal to the current dev is stored as empty.
                n.next_dev = v == n.dev ? "" : v;
            } else if (k == "reenum_ms") {
                n.reenum_ms = static_cast<int>(int_option(k, v, 0, kMaxReenumMs));
            } else if (k == "reset_ms") {
                if (n.kind == DiskKind::Nvme) throw UsageError("an NVMe disk has no vendor reset");
                n.reset_ms = static_cast<int>(int_option(k, v, 0, kMaxResetMs));
            } else if (k == "reset_refused") {
                if (n.kind == DiskKind::Nvme) throw UsageError("an NVMe disk has no vendor reset");
                if (v != "0" && v != "1") throw UsageError("reset_refused is 0 or 1");
                n.reset_refused = v == "1";
            } else if (k == "tries_max") {
                n.tries_max = static_cast<int>(int_option(k, v, ata::kMinTries, ata::kMaxTries));
                // Lowering tries_max clamps tries_left to it.
                n.tries_left = std::min(n.tries_left, n.tries_max);
            } else if (k == "tries_left") {
                // The upper bound is tries_max as already changed by earlier pairs, so
                // "tries_max=3 tries_left=3" works even when the old maximum was lower.
                n.tries_left = static_cast<int>(int_option(k, v, 0, n.tries_max));
            } else if (k == "password") {
                if (n.kind == DiskKind::Nvme) throw UsageError("an NVMe disk has no password");
                if (v.size() > ata::kPasswordMaxLen) throw UsageError("a password has 1 to 32 bytes");
                n.password.assign(v.begin(), v.end());
                n.password_set = !v.empty();
                n.tries_left = n.tries_max;
                n.verified = false;
                // Only a non-empty password wipes the private area; an empty value just clears the
                // password.
                wipe = !v.empty();   // as SET PASSWORD does
            } else if (k == "prompt") {
                if (v.size() > kSectorSize) throw UsageError("a prompt has at most 512 bytes");
                n.prompt.fill(0);
                // The prompt is zero-filled first; a 512-byte value leaves no terminating zero.
                std::copy(v.begin(), v.end(), n.prompt.begin());
            } else if (k == "temperature") {
                n.temperature = static_cast<int>(int_option(k, v, 0, 255));
            } else if (k == "power_on_hours") {
                n.power_on_hours = static_cast<uint64_t>(int_option(k, v, 0, (1LL << 48) - 1));
            } else if (k == "bad_sectors") {
                n.bad_sectors.clear();
                if (!v.empty()) {
                    for (const auto &lba : split(v, ',')) {
                        uint64_t x = 0;
                        if (!parse_uint(lba, &x)) throw UsageError("bad_sectors is a list of LBAs: " + v);
                        n.bad_sectors.push_back(x);
                    }
                }
            } else if (k == "signature") {
                if (v != "0" && v != "1") throw UsageError("signature is 0 or 1");
                if (n.kind == DiskKind::Nvme) throw UsageError("an NVMe disk has no identify signature");
                n.signature = v == "1";
            } else if (k == "smart_supported") {
                if (v != "0" && v != "1") throw UsageError("smart_supported is 0 or 1");
                n.smart_supported = v == "1";
            } else if (k == "lpa") {
                if (n.kind != DiskKind::Nvme) throw UsageError("lpa belongs to an NVMe disk");
                n.lpa = static_cast<uint8_t>(int_option(k, v, 0, 255));
            } else {
                throw UsageError("unknown key " + k);
            }
        }
        // The wipe runs only after every pair has been accepted, and before the new state replaces
        // the old.
        if (wipe) wipe_private_area(d, n);
        s = n;
    });
    return 0;
}

// ------------------------------------------------------------ replug
int cmd_replug(const std::vector<std::string> &args) {
    if (args.empty()) throw UsageError("replug needs a DIR");
    std::string new_dev;
    for (size_t i = 1; i < args.size(); ++i) {
        // --dev is the only option, and it needs a value.
        if (args[i] == "--dev" && i + 1 < args.size()) new_dev = args[++i];
        else throw UsageError("unknown argument " + args[i]);
    }
    with_disk(args[0], [&new_dev](const DiskDir &d, DiskState &s) {
        // The new name is checked unless it equals the current name.
        if (!new_dev.empty() && new_dev != s.dev) check_free_name(new_dev, "--dev", s.kind);
        power_cycle(d, s, new_dev);
    });
    return 0;
}

// ------------------------------------------------------------ smart / log
int cmd_smart(const std::vector<std::string> &args) {
    if (args.size() != 1) throw UsageError("smart needs exactly one DIR");
    with_disk(args[0], [](const DiskDir &, DiskState &s) {
        if (s.kind == DiskKind::Nvme) {
            std::vector<uint8_t> log = build_nvme_health_log(s);
            namespace sm = nvme::smart;
            const std::pair<const char *, size_t> counters[] = {
                {"data_units_read", sm::kUnitsRead},       {"data_units_written", sm::kUnitsWritten},
                {"host_read_commands", sm::kReadCommands}, {"host_write_commands", sm::kWriteCommands},
                {"power_cycles", sm::kPowerCycles},        {"power_on_hours", sm::kPowerOnHours},
            };
            // The health log fields are little-endian.
            std::printf("composite_temperature=%u\n", static_cast<unsigned>(get_le16(&log[sm::kTemperature])));
            for (const auto &c : counters)
                std::printf("%s=%" PRIu64 "\n", c.first, get_le64(&log[c.second]));
            return;
        }
        // ATA disks print each attribute as its decimal id and raw value.
        for (const auto &a : smart_attributes(s))
            std::printf("%u=%" PRIu64 "\n", static_cast<unsigned>(a.id), a.raw);
    });
    return 0;
}

int cmd_log(const std::vector<std::string> &args) {
    if (args.size() != 1) throw UsageError("log needs exactly one DIR");
    DiskDir d(canonical_dir(args[0]));
    DirLock lock(d);
    // The state is loaded and discarded; unlike with_disk, no pending events are applied and
    // nothing is saved.
    load_state(d);
    std::string text;
    // A missing record prints nothing.
    if (read_file(d.log(), &text)) std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

// ------------------------------------------------------------ remove
int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    // Called by nftw for each entry; with FTW_DEPTH, a directory's contents come before the
    // directory itself.
    return ::remove(path);
}

int cmd_remove(const std::vector<std::string> &args) {
    if (args.size() != 1) throw UsageError("remove needs exactly one DIR");
    DiskDir d(canonical_dir(args[0]));
    {
        DirLock lock(d);
        DiskState s = load_state(d);
        // Only a present disk is departed, and this happens before its loops are detached.
        if (s.present) depart(d, s);
        std::vector<std::string> images = {d.image(Area::Public), d.image(Area::Private)};
        for (const auto &image : images)
            for (const auto &loop : loops_backed_by(image)) detach_loop(loop, image);
        // A loop still held open by some process goes at its last close.
        int64_t deadline = monotonic_ms() + kDetachWaitMs;
        bool busy = true;
        while (busy) {
            busy = false;
            for (const auto &image : images) busy = busy || !loops_backed_by(image).empty();
            // Polls every 10 ms until no loop device is backed by either image, or until the wait
            // of kDetachWaitMs has passed.
            if (!busy || monotonic_ms() > deadline) break;
            timespec ts{0, 10 * 1000000L};
            ::nanosleep(&ts, nullptr);
        }
        // A loop that is still busy only draws a warning; the directory is deleted anyway.
        if (busy)
            std::fprintf(stderr, "securedisk-sim: a loop device of %s is still open; it goes at its last close\n",
                         d.dir.c_str());
        // FTW_PHYS removes symlinks themselves instead of following them.
        if (::nftw(d.dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0)
            throw_errno("cannot delete " + d.dir);
    }
    return 0;
}

// ------------------------------------------------------------ lsblk
struct LsblkRow {
    std::string name, majmin, rm, size, ro, type, mount;
};

// lsblk's own one-letter human sizes ("16M", "1.5G").
std::string human_size(uint64_t bytes) {
    // exp goes up in steps of 10 to the largest power of 1024 that fits. 1.5G (1610612736) gives
    // exp 30, dec 1, and a remainder of 512 in 1/1024 units; (512+50)/100 = 5 gives "1.5G". Sizes
    // under 1024 print as, say, "512B".
    static const char letters[] = "BKMGTPE";
    int exp = 0;
    while (exp < 60 && (bytes >> (exp + 10)) >= 1) exp += 10;
    uint64_t dec = bytes >> exp;
    uint64_t frac = exp ? bytes & ((1ull << exp) - 1) : 0;
    if (frac) {
        // Rounds the remainder to roughly a tenth; rounding up to ten carries into the whole part,
        // so 1.96G prints as "2G".
        frac = (frac / (1ull << (exp - 10)) + 50) / 100;
        if (frac >= 10) {
            ++dec;
            frac = 0;
        }
    }
    std::string out = std::to_string(dec);
    if (frac) out += "." + std::to_string(frac);
    out.push_back(letters[exp / 10]);
    return out;
}

std::string majmin_of(const std::string &path) {
    struct stat st;
    unsigned maj = 0, min = 0;
    if (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        maj = major(st.st_rdev);
        min = minor(st.st_rdev);
    }
    char buf[32];
    // Prints the major right-aligned and the minor left-aligned, each three wide; anything that is
    // not a block device shows 0:0.
    std::snprintf(buf, sizeof buf, "%3u:%-3u", maj, min);
    return buf;
}

uint64_t block_bytes(const std::string &path) {
    std::string name = path.substr(path.rfind('/') + 1);
    std::string text;
    // /sys/class/block/<name>/size counts 512-byte sectors.
    if (!read_file("/sys/class/block/" + name + "/size", &text)) return 0;
    uint64_t sectors = 0;
    // Unreadable or unparsable sizes count as 0 bytes.
    return parse_uint(trim(text), &sectors) ? sectors * 512 : 0;
}

std::vector<LsblkRow> sim_rows(const std::vector<std::string> &dirs, bool nodeps) {
    std::vector<LsblkRow> rows;
    std::set<std::string> seen;
    for (const auto &dir : dirs) {
        char canon[PATH_MAX];
        // Directories that do not resolve, or that resolve to one already listed, are skipped.
        if (!::realpath(dir.c_str(), canon) || !seen.insert(canon).second) continue;
        DiskState s;
        try {
            // with_disk applies the disk's pending events and saves them before the state is
            // copied out.
            with_disk(canon, [&s](const DiskDir &, DiskState &st) { s = st; });
        } catch (const SimError &e) {
            // Another user may read the disk but not bring its pending
            // events into effect: it sees the disk as it is.
            if (e.errno_value != EACCES || !look_at_state(DiskDir(canon), &s)) continue;
        }
        // An absent disk gets no row.
        if (!s.present) continue;
        // substr(5) drops the "/dev/" prefix.
        std::string name = s.dev.substr(5);
        rows.push_back({name, majmin_of(s.dev), "1", human_size(s.presented_sectors() * kSectorSize),
                        "0", "disk", ""});
        // Partition rows are shown only for loop-backed disks, and not with --nodeps.
        if (nodeps || s.mode != BackingMode::Loop) continue;
        std::vector<std::string> parts;
        for (const auto &node : s.nodes)
            if (node != s.dev) parts.push_back(node);
        for (size_t i = 0; i < parts.size(); ++i) {
            // The partition number is whatever follows the disk's name, with NVMe's 'p' dropped:
            // /dev/sdqabc1 gives "1", and its size is read from the loop device's p1 partition.
            std::string number = parts[i].substr(s.dev.size());
            if (s.kind == DiskKind::Nvme) number = number.substr(1);   // NAMEpN
            std::string loop_part = s.loop + "p" + number;
            // The last partition gets the closing branch glyph and the others the open one.
            rows.push_back({(i + 1 == parts.size() ? "\u2514\u2500" : "\u251c\u2500") +
                                parts[i].substr(5),
                            majmin_of(parts[i]), "1", human_size(block_bytes(loop_part)), "0",
                            "part", ""});
        }
    }
    return rows;
}

// Display width of a UTF-8 string (the tree glyphs are one column each).
size_t columns(const std::string &s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

struct Column {
    const char *title;
    bool right;
    // The column span of the title in the header line.
    size_t start, end;   // header positions
};

std::string layout(const std::vector<Column> &cols, const LsblkRow &r) {
    const std::string cells[] = {r.name, r.majmin, r.rm, r.size, r.ro, r.type, r.mount};
    std::string line;
    size_t width = 0;
    for (size_t i = 0; i < cols.size(); ++i) {
        const std::string &text = cells[i];
        // Right-aligned cells end under the end of their title, and left-aligned ones start under
        // its start. Each cell is pushed to at least one space past the previous one, so a wide
        // cell shifts the rest of the row right.
        size_t pos = cols[i].right ? (cols[i].end >= columns(text) ? cols[i].end - columns(text) : 0)
                                   : cols[i].start;
        size_t min_pos = i ? width + 1 : 0;
        if (pos < min_pos) pos = min_pos;
        line.append(pos - width, ' ');
        line += text;
        width = pos + columns(text);
    }
    return line;
}

std::vector<Column> columns_from_header(const std::string &header, const std::vector<LsblkRow> &rows) {
    std::vector<Column> cols = {{"NAME", false, 0, 0},   {"MAJ:MIN", false, 0, 0},
                                {"RM", true, 0, 0},      {"SIZE", true, 0, 0},
                                {"RO", true, 0, 0},      {"TYPE", false, 0, 0},
                                {"MOUNTPOINTS", false, 0, 0}};
    // The header is used only if all seven titles appear in this order; otherwise the layout falls
    // back to widths measured from the rows.
    bool found = !header.empty();
    size_t from = 0;
    for (auto &c : cols) {
        size_t pos = header.find(c.title, from);
        if (pos == std::string::npos) {
            found = false;
            break;
        }
        c.start = pos;
        c.end = pos + std::strlen(c.title);
        from = c.end;
    }
    if (found) return cols;
    // No usable header: widths from our own rows, one space apart.
    size_t at = 0;
    const std::string LsblkRow::*fields[] = {&LsblkRow::name, &LsblkRow::majmin, &LsblkRow::rm,
                                             &LsblkRow::size, &LsblkRow::ro,     &LsblkRow::type,
                                             &LsblkRow::mount};
    for (size_t i = 0; i < cols.size(); ++i) {
        // Each column is as wide as its title or its widest cell, whichever is greater.
        size_t w = std::strlen(cols[i].title);
        for (const auto &r : rows) w = std::max(w, columns(r.*fields[i]));
        cols[i].start = at;
        cols[i].end = at + w;
        at += w + 1;
    }
    return cols;
}

int cmd_lsblk(const std::vector<std::string> &args) {
    std::vector<std::string> dirs = sim_dirs_from_env();
    std::vector<std::string> passed;
    bool nodeps = false, noheadings = false;
    for (const auto &a : args) {
        // A non-option argument that names a disk directory is taken as a simulated disk; every
        // other argument goes to the real lsblk, and -d or -n also change how the rows here are
        // built.
        if (!starts_with(a, "-") && is_disk_dir(a)) {
            dirs.push_back(a);
            continue;
        }
        if (a == "-d" || a == "--nodeps") nodeps = true;
        if (a == "-n" || a == "--noheadings") noheadings = true;
        passed.push_back(a);
    }

    // The machine's own block devices, as lsblk prints them.
    std::string real_out;
    int status = -1;
    {
        // Each argument is single-quoted, with an embedded quote written as '\'', so the shell
        // passes it through literally.
        std::string cmd = kRealLsblk;
        for (const auto &a : passed) {
            cmd += " '";
            for (char c : a) {
                if (c == '\'') cmd += "'\\''";
                else cmd.push_back(c);
            }
            cmd += "'";
        }
        // lsblk's errors are discarded; the status stays -1 if popen fails.
        cmd += " 2>/dev/null";
        if (FILE *p = ::popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) real_out.append(buf, n);
            status = ::pclose(p);
        }
    }
    std::vector<LsblkRow> rows = sim_rows(dirs, nodeps);
    std::string header;
    // The real header is reused only when headings are on and the output starts with NAME.
    if (!noheadings && starts_with(real_out, "NAME"))
        header = real_out.substr(0, real_out.find('\n'));
    std::vector<Column> cols = columns_from_header(header, rows);

    std::string out = real_out;
    // When lsblk printed nothing, a header is built from the column layout.
    if (out.empty() && !noheadings) {
        std::string line;
        for (size_t i = 0; i < cols.size(); ++i) {
            size_t len = std::strlen(cols[i].title);
            size_t pos = cols[i].right ? cols[i].end - len : cols[i].start;
            if (i && pos < line.size() + 1) pos = line.size() + 1;
            line.append(pos - line.size(), ' ');
            line += cols[i].title;
        }
        out = line + "\n";
    }
    for (const auto &r : rows) out += layout(cols, r) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    // The exit status is 1 only when there is no simulated row, lsblk failed and it printed
    // nothing.
    if (rows.empty() && status != 0 && real_out.empty()) return 1;
    return 0;
}

// ------------------------------------------------------------ serve
// The options both front ends take; --udc only with `serve-usb`.
struct ServeArgs {
    std::string dir, name, ready, udc;
};

ServeArgs serve_args(const std::vector<std::string> &args, const char *cmd, bool usb) {
    // DIR must come first; the remaining options take values.
    if (args.empty() || starts_with(args[0], "-")) throw UsageError(std::string(cmd) + " needs a DIR");
    ServeArgs a;
    a.dir = args[0];
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &opt = args[i];
        if (i + 1 >= args.size()) throw UsageError(opt + " needs a value");
        const std::string &val = args[++i];
        if (opt == "--name") a.name = val;
        else if (opt == "--ready") a.ready = val;
        else if (usb && opt == "--udc") a.udc = val;
        else throw UsageError("unknown option " + opt);
    }
    // --name follows the same rules as a serial.
    if (!a.name.empty() && !valid_serial(a.name)) throw UsageError("--name: 1 to 20 of A-Z a-z 0-9 - _ .");
    // --udc must be a bare name, with no slash.
    if (a.udc.find('/') != std::string::npos) throw UsageError("--udc: a name of /sys/class/udc");
    return a;
}

int cmd_serve(const std::vector<std::string> &args) {
    ServeArgs a = serve_args(args, "serve", false);
    ServeOptions o;
    o.dir = a.dir;
    o.name = a.name;
    o.ready_file = a.ready;
    return serve_disk(o);
}

int cmd_serve_usb(const std::vector<std::string> &args) {
    ServeArgs a = serve_args(args, "serve-usb", true);
    UsbServeOptions o;
    o.dir = a.dir;
    o.name = a.name;
    o.udc = a.udc;
    o.ready_file = a.ready;
    return serve_usb_disk(o);
}

// ------------------------------------------------------------ main
int run(int argc, char **argv) {
    // With no command, the help goes to stderr and the usage status is returned.
    if (argc < 2) {
        std::fputs(kHelp, stderr);
        return kExitUsage;
    }
    std::string cmd = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (cmd == "help" || cmd == "--help" || cmd == "-h") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (cmd == "create") return cmd_create(args);
    if (cmd == "show") return cmd_show(args);
    if (cmd == "set") return cmd_set(args);
    if (cmd == "replug") return cmd_replug(args);
    if (cmd == "smart") return cmd_smart(args);
    if (cmd == "log") return cmd_log(args);
    if (cmd == "remove") return cmd_remove(args);
    if (cmd == "lsblk") return cmd_lsblk(args);
    if (cmd == "serve") return cmd_serve(args);
    if (cmd == "serve-usb") return cmd_serve_usb(args);
    // An unknown command is a usage error, so the exit status is 2.
    throw UsageError("unknown command " + cmd + " (see securedisk-sim help)");
}

}  // namespace
}  // namespace zvsim

int main(int argc, char **argv) {
    // The tool manages disks and must see the system as it is, never the
    // simulated view its own preload library would give it.
    using Bypass = void (*)(int);
    // The symbol is looked up in the already loaded objects. When the preload library is absent,
    // it is not found and the tool runs unchanged.
    if (auto bypass = reinterpret_cast<Bypass>(::dlsym(RTLD_DEFAULT, "securedisk_sim_preload_bypass")))
        bypass(1);
    try {
        return zvsim::run(argc, argv);
    } catch (const zvsim::UsageError &e) {
        std::fprintf(stderr, "securedisk-sim: %s\n", e.what());
        return zvsim::kExitUsage;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "securedisk-sim: %s\n", e.what());
        return 1;
    }
}
