// The state store of one simulated disk: key=value text in DIR/state,
// replaced atomically, guarded by flock on DIR/lock (see disk_state.h).
#include "disk_state.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <unistd.h>

#include "sim_util.h"

namespace zvsim {

namespace {
// Format version written as the first line of every state; parse_state rejects any text whose
// format value differs from this, so an incompatible change to the layout needs a new number.
constexpr int kFormat = 1;

// Joins with commas and no trailing separator; an empty vector gives an empty string, which
// parse_state reads back as an empty list.
std::string join(const std::vector<std::string> &v) {
    std::string out;
    for (const auto &s : v) {
        if (!out.empty()) out += ',';
        out += s;
    }
    return out;
}

// Each get_ helper returns true and leaves the field at its default when the key is absent, so a
// state without a key still loads; a key that is present but malformed returns false and fails the
// whole parse.
bool get_u64(const std::map<std::string, std::string> &kv, const char *key, uint64_t *v) {
    auto it = kv.find(key);
    if (it == kv.end()) return true;   // keep the default
    return parse_uint(it->second, v);
}

bool get_int(const std::map<std::string, std::string> &kv, const char *key, int *v) {
    auto it = kv.find(key);
    if (it == kv.end()) return true;
    long long x = 0;
    // The range keeps the value inside int, so the narrowing cast below cannot overflow.
    if (!parse_int(it->second, -2147483647LL, 2147483647LL, &x)) return false;
    *v = static_cast<int>(x);
    return true;
}

bool get_i64(const std::map<std::string, std::string> &kv, const char *key, int64_t *v) {
    auto it = kv.find(key);
    if (it == kv.end()) return true;
    long long x = 0;
    if (!parse_int(it->second, -9223372036854775807LL, 9223372036854775807LL, &x)) return false;
    *v = x;
    return true;
}

bool get_bool(const std::map<std::string, std::string> &kv, const char *key, bool *v) {
    auto it = kv.find(key);
    if (it == kv.end()) return true;
    // Only exactly "0" or "1" is accepted, which is what serialize_state writes for a bool through
    // num.
    if (it->second != "0" && it->second != "1") return false;
    *v = it->second == "1";
    return true;
}

template <size_t N>
bool get_bytes(const std::map<std::string, std::string> &kv, const char *key,
               std::array<uint8_t, N> *v) {
    auto it = kv.find(key);
    if (it == kv.end()) return true;
    std::vector<uint8_t> bytes;
    // The hex text must decode to exactly N bytes; for example, the prompt needs 2 * kSectorSize
    // hex digits, and one digit fewer or more is rejected.
    if (!from_hex(it->second, &bytes) || bytes.size() != N) return false;
    std::copy(bytes.begin(), bytes.end(), v->begin());
    return true;
}
}  // namespace

// Writes one key=value line per field in a fixed order, with format first; parse_state looks keys
// up by name, so the order only matters for readability.
std::string serialize_state(const DiskState &s) {
    std::string o;
    auto line = [&o](const char *k, const std::string &v) {
        o += k;
        o += '=';
        o += v;
        o += '\n';
    };
    // num widens to long long, so bools print as 0/1 and uint8_t lpa prints as a decimal number
    // rather than a character; unum keeps the full uint64_t range.
    auto num = [&line](const char *k, long long v) { line(k, std::to_string(v)); };
    auto unum = [&line](const char *k, uint64_t v) { line(k, std::to_string(v)); };
    num("format", kFormat);
    line("kind", s.kind == DiskKind::Nvme ? "nvme" : "secure");
    line("dev", s.dev);
    line("next_dev", s.next_dev);
    line("serial", s.serial);
    line("backing_mode", s.mode == BackingMode::Loop ? "loop" : "image");
    unum("public_sectors", s.public_sectors);
    unum("private_sectors", s.private_sectors);
    num("tries_max", s.tries_max);
    num("tries_left", s.tries_left);
    num("password_set", s.password_set);
    // Hex keeps arbitrary password bytes, including '=' or newline, from breaking the line format.
    line("password", to_hex(s.password));
    num("verified", s.verified);
    num("unlocked", s.unlocked);
    num("present", s.present);
    num("absent_since_ms", s.absent_since_ms);
    num("reenum_ms", s.reenum_ms);
    num("reset_ms", s.reset_ms);
    num("reset_refused", s.reset_refused);
    unum("generation", s.generation);
    line("boot", s.boot);
    line("loop", s.loop);
    line("nodes", join(s.nodes));
    line("prompt", to_hex(s.prompt.data(), s.prompt.size()));
    num("signature", s.signature);
    num("smart_supported", s.smart_supported);
    num("smart_enabled", s.smart_enabled);
    unum("power_on_hours", s.power_on_hours);
    unum("power_cycles", s.power_cycles);
    num("temperature", s.temperature);
    unum("lbas_written", s.lbas_written);
    unum("lbas_read", s.lbas_read);
    std::vector<std::string> bad;
    // Bad sectors are stored as a comma-separated list of decimal LBAs.
    for (uint64_t lba : s.bad_sectors) bad.push_back(std::to_string(lba));
    line("bad_sectors", join(bad));
    unum("nsid", s.nsid);
    num("lpa", s.lpa);
    unum("lba_size", s.lba_size);
    unum("read_commands", s.read_commands);
    unum("write_commands", s.write_commands);
    line("last_ata", to_hex(s.last_ata.data(), s.last_ata.size()));
    unum("commands", s.commands);
    return o;
}

// On any failure this returns false and leaves *out untouched; s is built locally and moved out
// only at the end.
bool parse_state(const std::string &text, DiskState *out) {
    std::map<std::string, std::string> kv;
    for (const auto &raw : split(text, '\n')) {
        // Skips the empty piece that the trailing newline of serialize_state produces.
        if (raw.empty()) continue;
        size_t eq = raw.find('=');
        if (eq == std::string::npos) return false;
        // The key ends at the first '=', so a value may itself contain '='; a repeated key keeps
        // its last value.
        kv[raw.substr(0, eq)] = raw.substr(eq + 1);
    }
    // operator[] inserts an empty value for a missing key, so a state without format fails here.
    if (kv["format"] != std::to_string(kFormat)) return false;
    DiskState s;
    const std::string &kind = kv["kind"];
    // An empty or absent kind loads as a secure disk, but backing_mode has no such default and
    // must be present.
    if (kind.empty() || kind == "secure") s.kind = DiskKind::Secure;
    else if (kind == "nvme") s.kind = DiskKind::Nvme;
    else return false;
    s.dev = kv["dev"];
    s.next_dev = kv["next_dev"];
    s.serial = kv["serial"];
    const std::string &mode = kv["backing_mode"];
    if (mode == "loop") s.mode = BackingMode::Loop;
    else if (mode == "image") s.mode = BackingMode::Image;
    else return false;
    s.boot = kv["boot"];
    s.loop = kv["loop"];
    if (!kv["nodes"].empty()) s.nodes = split(kv["nodes"], ',');
    if (!from_hex(kv["password"], &s.password)) return false;
    if (!kv["bad_sectors"].empty()) {
        for (const auto &lba : split(kv["bad_sectors"], ',')) {
            uint64_t v = 0;
            if (!parse_uint(lba, &v)) return false;
            s.bad_sectors.push_back(v);
        }
    }
    // These three fields are parsed into wider temporaries, initialised to their defaults, so the
    // range checks below run before narrowing; for example, lpa=300 parses as an int but is
    // rejected by the 0..255 check.
    uint64_t nsid = s.nsid;
    uint64_t lba_size = s.lba_size;
    int lpa = s.lpa;
    // The && chain stops at the first key that fails.
    bool ok = get_u64(kv, "public_sectors", &s.public_sectors) &&
              get_u64(kv, "private_sectors", &s.private_sectors) &&
              get_int(kv, "tries_max", &s.tries_max) &&
              get_int(kv, "tries_left", &s.tries_left) &&
              get_bool(kv, "password_set", &s.password_set) &&
              get_bool(kv, "verified", &s.verified) &&
              get_bool(kv, "unlocked", &s.unlocked) &&
              get_bool(kv, "present", &s.present) &&
              get_i64(kv, "absent_since_ms", &s.absent_since_ms) &&
              get_int(kv, "reenum_ms", &s.reenum_ms) &&
              get_int(kv, "reset_ms", &s.reset_ms) &&
              get_bool(kv, "reset_refused", &s.reset_refused) &&
              get_u64(kv, "generation", &s.generation) &&
              get_bytes(kv, "prompt", &s.prompt) &&
              get_bool(kv, "signature", &s.signature) &&
              get_bool(kv, "smart_supported", &s.smart_supported) &&
              get_bool(kv, "smart_enabled", &s.smart_enabled) &&
              get_u64(kv, "power_on_hours", &s.power_on_hours) &&
              get_u64(kv, "power_cycles", &s.power_cycles) &&
              get_int(kv, "temperature", &s.temperature) &&
              get_u64(kv, "lbas_written", &s.lbas_written) &&
              get_u64(kv, "lbas_read", &s.lbas_read) &&
              get_u64(kv, "nsid", &nsid) && get_int(kv, "lpa", &lpa) &&
              get_u64(kv, "lba_size", &lba_size) &&
              get_u64(kv, "read_commands", &s.read_commands) &&
              get_u64(kv, "write_commands", &s.write_commands) &&
              get_bytes(kv, "last_ata", &s.last_ata) &&
              get_u64(kv, "commands", &s.commands);
    // A zero nsid is rejected, and so is any nsid above nvme::kMaxNsid.
    if (!ok || nsid == 0 || nsid > nvme::kMaxNsid || lpa < 0 || lpa > 255) return false;
    // Any other block size is rejected.
    if (lba_size != nvme::kBlockSize && lba_size != nvme::kLargeBlockSize) return false;
    s.lba_size = static_cast<uint32_t>(lba_size);
    s.nsid = static_cast<uint32_t>(nsid);
    s.lpa = static_cast<uint8_t>(lpa);
    *out = std::move(s);
    return true;
}

DirLock::DirLock(const DiskDir &d) {
    // O_CREAT lets the first locker create DIR/lock.
    fd_ = ::open(d.lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw_errno("cannot open " + d.lock());
    // Blocks until the lock is exclusive, retrying when a signal interrupts the wait; any other
    // failure closes the descriptor before throwing.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // close may overwrite errno, so it is saved here and restored for throw_errno.
        int err = errno;
        ::close(fd_);
        errno = err;
        throw_errno("cannot lock " + d.lock());
    }
}

DirLock::~DirLock() {
    if (fd_ >= 0) ::close(fd_);   // closing releases the flock
}

// Takes no lock; false when DIR/state cannot be read or does not parse.
bool try_load_state(const DiskDir &d, DiskState *s) {
    std::string text;
    if (!read_file(d.state(), &text)) return false;
    return parse_state(text, s);
}

bool look_at_state(const DiskDir &d, DiskState *s) {
    // Without O_CREAT a missing lock file makes this return false instead of creating a file, and
    // a read-only descriptor is enough for a shared flock.
    int fd = ::open(d.lock().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int rc;
    while ((rc = ::flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
    }
    // The state is read only when the shared lock was obtained.
    const bool ok = rc == 0 && try_load_state(d, s);
    ::close(fd);   // closing releases the flock
    return ok;
}

DiskState load_state(const DiskDir &d) {
    std::string text;
    // A missing state file reports the errno from read_file, while a file that does not parse is
    // reported below as EIO, so callers can tell an absent disk from a damaged one.
    if (!read_file(d.state(), &text)) throw_errno(d.dir + " is not a simulated disk");
    DiskState s;
    if (!parse_state(text, &s)) throw SimError(d.state() + " is damaged", EIO);
    return s;
}

void save_state(const DiskDir &d, const DiskState &s) {
    // The whole text is replaced at once; the caller holds DirLock so the load-change-save
    // sequence does not race with other processes.
    write_file_atomic(d.state(), serialize_state(s));
}

void append_command_record(const DiskDir &d, const std::string &line) {
    // O_APPEND places each record at the current end of the file.
    int fd = ::open(d.log().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw_errno("cannot open " + d.log());
    std::string text = line + "\n";
    ssize_t n = ::write(fd, text.data(), text.size());
    // errno is captured right after write, because close may change it.
    int err = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(text.size())) {
        // A short write has no errno of its own, so it is reported as EIO.
        errno = n < 0 ? err : EIO;
        throw_errno("cannot write " + d.log());
    }
}

std::vector<std::string> sim_dirs_from_env() {
    std::vector<std::string> dirs;
    const char *env = std::getenv("SECUREDISK_SIM");
    if (!env || !*env) return dirs;
    // Entries are separated by ':' and empty ones are dropped; for example, "a::b:" gives {"a",
    // "b"}, and an unset or empty variable gives no directories.
    for (auto &part : split(env, ':'))
        if (!part.empty()) dirs.push_back(part);
    return dirs;
}

}  // namespace zvsim
