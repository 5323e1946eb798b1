// The USB front end (see usb_server.h).
//
// FunctionFS: the function's descriptors and strings are written to ep0,
// after which ep1 (bulk IN) and ep2 (bulk OUT) exist; ep0 then delivers
// events (bind, enable, disable, setup requests addressed to our interface).
// A thread answers ep0: Get Max LUN (one LUN: 0) and Bulk-Only Reset. The
// main thread reads a 31-byte command block wrapper from ep2, moves the data
// phase, runs the block through the bridge and writes the 13-byte status
// wrapper to ep1. Bulk-Only Transport carries no sense data: a failed
// command's sense is kept for the REQUEST SENSE the host sends next.
#include "usb_server.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "byte_order.h"
#include "controller_datasheet.h"
#include "disk_state.h"
#include "enumeration.h"
#include "fd_media.h"
#include "host_command.h"
#include "serve_common.h"
#include "sim_util.h"

namespace zvsim {

namespace {

// The device as the host sees it. The ids are the Linux Foundation's for a
// gadget of the kernel's configfs.
constexpr const char *kIdVendor = "0x1d6b";
constexpr const char *kIdProduct = "0x0104";
constexpr const char *kBcdDevice = "0x0100";
constexpr const char *kManufacturer = "ZV";
constexpr const char *kProductName = "ZV Secure Disk";
constexpr const char *kInterfaceName = "ZV Secure Disk Mass Storage";

// Bulk-Only Transport.
constexpr uint32_t kCbwSignature = 0x43425355;   // "USBC"
constexpr uint32_t kCswSignature = 0x53425355;   // "USBS"
constexpr size_t kCbwLen = 31;
constexpr size_t kCswLen = 13;
constexpr uint8_t kCswPassed = 0;
constexpr uint8_t kCswFailed = 1;
constexpr uint8_t kCswPhaseError = 2;
constexpr uint8_t kGetMaxLun = 0xFE;
constexpr uint8_t kBulkOnlyReset = 0xFF;
constexpr uint16_t kFullSpeedPacket = 64;
constexpr uint16_t kHighSpeedPacket = 512;
constexpr int kArrivalPollMs = 20;
constexpr int kControlPollMs = 100;
// After the status of the vendor reset the bridge stays on the bus this long
// before it detaches. FunctionFS's write returns once the device side's
// request is complete, which can be before the host has been handed its
// status wrapper: detaching at once made the host see the reset fail
// (DID_ERROR) now and then under emulation.
constexpr int kDetachAfterStatusMs = 200;

struct __attribute__((packed)) FunctionDescriptors {
    usb_functionfs_descs_head_v2 head;
    uint32_t fs_count;
    uint32_t hs_count;
    struct __attribute__((packed)) Set {
        usb_interface_descriptor intf;
        usb_endpoint_descriptor_no_audio in;
        usb_endpoint_descriptor_no_audio out;
    } fs, hs;
};

FunctionDescriptors::Set descriptor_set(uint16_t packet) {
    FunctionDescriptors::Set s{};
    s.intf.bLength = sizeof s.intf;
    s.intf.bDescriptorType = USB_DT_INTERFACE;
    s.intf.bNumEndpoints = 2;
    s.intf.bInterfaceClass = USB_CLASS_MASS_STORAGE;
    s.intf.bInterfaceSubClass = 0x06;   // SCSI transparent command set
    s.intf.bInterfaceProtocol = 0x50;   // Bulk-Only Transport
    s.intf.iInterface = 1;
    for (auto *ep : {&s.in, &s.out}) {
        ep->bLength = sizeof *ep;
        ep->bDescriptorType = USB_DT_ENDPOINT;
        ep->bmAttributes = USB_ENDPOINT_XFER_BULK;
        ep->wMaxPacketSize = htole16(packet);
    }
    s.in.bEndpointAddress = 1 | USB_DIR_IN;
    s.out.bEndpointAddress = 2 | USB_DIR_OUT;
    return s;
}

std::vector<uint8_t> function_descriptors() {
    FunctionDescriptors d{};
    d.head.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    d.head.length = htole32(sizeof d);
    d.head.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    d.fs_count = htole32(3);
    d.hs_count = htole32(3);
    d.fs = descriptor_set(kFullSpeedPacket);
    d.hs = descriptor_set(kHighSpeedPacket);
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&d);
    return std::vector<uint8_t>(p, p + sizeof d);
}

std::vector<uint8_t> function_strings() {
    // Sized once and filled in place: the header, the language code, then
    // the interface's name with its terminating NUL.
    const size_t name_size = std::strlen(kInterfaceName) + 1;
    const uint16_t lang = htole16(0x0409);
    usb_functionfs_strings_head h{};
    std::vector<uint8_t> out(sizeof h + sizeof lang + name_size);
    h.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
    h.length = htole32(static_cast<uint32_t>(out.size()));
    h.str_count = htole32(1);
    h.lang_count = htole32(1);
    std::memcpy(out.data(), &h, sizeof h);
    std::memcpy(out.data() + sizeof h, &lang, sizeof lang);
    std::memcpy(out.data() + sizeof h + sizeof lang, kInterfaceName, name_size);
    return out;
}

void write_all(int fd, const std::vector<uint8_t> &data, const std::string &what) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n != static_cast<ssize_t>(data.size())) throw_errno("cannot write " + what);
}

// The first device controller of /sys/class/udc that no gadget of
// CONFIGFS is bound to (another USB stick may be on the other one).
std::string free_udc(const std::string &configfs) {
    std::vector<std::string> taken;
    if (DIR *g = ::opendir(configfs.c_str())) {
        while (dirent *e = ::readdir(g)) {
            std::string udc;
            if (e->d_name[0] != '.' && read_file(configfs + "/" + e->d_name + "/UDC", &udc) && !trim(udc).empty())
                taken.push_back(trim(udc));
        }
        ::closedir(g);
    }
    DIR *dir = ::opendir("/sys/class/udc");
    if (!dir) throw_errno("no USB device controller (/sys/class/udc)");
    std::vector<std::string> names;
    while (dirent *e = ::readdir(dir))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const auto &n : names)
        if (std::find(taken.begin(), taken.end(), n) == taken.end()) return n;
    throw SimError("no free USB device controller in /sys/class/udc", ENODEV);
}

// The gadget's objects in configfs and the FunctionFS mount.
class Gadget {
public:
    Gadget(const UsbServeOptions &o, const std::string &name)
        : root_(o.configfs + "/" + name), func_(root_ + "/functions/ffs." + name),
          config_(root_ + "/configs/c.1"), mount_(o.mount_base + "/" + name), name_(name) {}

    void create(const std::string &serial) {
        if (path_exists(root_)) throw SimError(root_ + " exists: another disk of that name is served", EEXIST);
        make_dir(root_);
        made_ = true;
        write_attribute(root_ + "/idVendor", kIdVendor);
        write_attribute(root_ + "/idProduct", kIdProduct);
        write_attribute(root_ + "/bcdDevice", kBcdDevice);
        write_attribute(root_ + "/bcdUSB", "0x0200");
        make_dir(root_ + "/strings/0x409");
        write_attribute(root_ + "/strings/0x409/manufacturer", kManufacturer);
        write_attribute(root_ + "/strings/0x409/product", kProductName);
        write_attribute(root_ + "/strings/0x409/serialnumber", serial);
        make_dir(config_);
        make_dir(config_ + "/strings/0x409");
        write_attribute(config_ + "/strings/0x409/configuration", "Mass Storage");
        write_attribute(config_ + "/MaxPower", "100");
        make_dir(func_);
        if (::symlink(func_.c_str(), (config_ + "/ffs." + name_).c_str()) != 0)
            throw_errno("cannot link the function into " + config_);
        const std::string base = mount_.substr(0, mount_.rfind('/'));
        make_dir(base);
        make_dir(mount_);
        if (::mount(name_.c_str(), mount_.c_str(), "functionfs", 0, nullptr) != 0)
            throw_errno("cannot mount FunctionFS " + name_ + " at " + mount_);
        mounted_ = true;
    }

    std::string file(const char *ep) const { return mount_ + "/" + ep; }

    void connect(const std::string &udc) { write_attribute(root_ + "/UDC", udc); }

    void disconnect() {
        try {
            write_attribute(root_ + "/UDC", "\n");
        } catch (const SimError &) {
            // Not connected.
        }
    }

    void remove() {
        if (!made_) return;
        disconnect();
        if (mounted_ && ::umount(mount_.c_str()) != 0)
            std::fprintf(stderr, "securedisk-sim: cannot unmount %s: %s\n", mount_.c_str(), std::strerror(errno));
        ::rmdir(mount_.c_str());
        ::unlink((config_ + "/ffs." + name_).c_str());
        ::rmdir((config_ + "/strings/0x409").c_str());
        ::rmdir(config_.c_str());
        ::rmdir(func_.c_str());
        ::rmdir((root_ + "/strings/0x409").c_str());
        if (::rmdir(root_.c_str()) != 0)
            std::fprintf(stderr, "securedisk-sim: cannot remove %s: %s\n", root_.c_str(), std::strerror(errno));
    }

private:
    std::string root_, func_, config_, mount_, name_;
    bool made_ = false, mounted_ = false;
};

class UsbServer {
public:
    UsbServer(const UsbServeOptions &o, const DiskDir &d, uint64_t generation)
        : opts_(o), d_(d), known_generation_(generation) {}
    ~UsbServer() { close_endpoints(); }

    int run(const std::string &name, const std::string &serial) {
        Gadget gadget(opts_, name);
        const std::string udc = opts_.udc.empty() ? free_udc(opts_.configfs) : opts_.udc;
        try {
            gadget.create(serial);
            ep0_ = ::open(gadget.file("ep0").c_str(), O_RDWR | O_CLOEXEC);
            if (ep0_ < 0) throw_errno("cannot open " + gadget.file("ep0"));
            write_all(ep0_, function_descriptors(), "the function's descriptors");
            write_all(ep0_, function_strings(), "the function's strings");
            in_ = ::open(gadget.file("ep1").c_str(), O_RDWR | O_CLOEXEC);
            out_ = ::open(gadget.file("ep2").c_str(), O_RDWR | O_CLOEXEC);
            if (in_ < 0 || out_ < 0) throw_errno("cannot open the bulk endpoints");
            install_stop_signals();
            // The stop signals go to this thread, whose reads they break.
            sigset_t stops, before;
            sigemptyset(&stops);
            sigaddset(&stops, SIGTERM);
            sigaddset(&stops, SIGINT);
            pthread_sigmask(SIG_BLOCK, &stops, &before);
            control_ = std::thread([this] { answer_control(); });
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            gadget.connect(udc);
        } catch (...) {
            stop_control();
            close_endpoints();
            gadget.remove();
            throw;
        }
        while (!stop_requested()) {
            if (!enabled_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kArrivalPollMs));
                follow_power_cycle(gadget, udc);
                continue;
            }
            announce_once();
            serve_one();
            if (reset_pending_) {
                reset_pending_ = false;
                reenumerate(gadget, udc);
            }
        }
        gadget.disconnect();
        stop_control();
        close_endpoints();   // FunctionFS unmounts only when nothing is open
        gadget.remove();
        return failed_ ? 1 : 0;
    }

private:
    // ------------------------------------------------ endpoint 0
    void answer_control() {
        usb_functionfs_event events[4];
        while (!stop_requested() && !control_stop_.load()) {
            pollfd p{ep0_, POLLIN, 0};
            if (::poll(&p, 1, kControlPollMs) <= 0 || !(p.revents & POLLIN)) continue;
            ssize_t n = ::read(ep0_, events, sizeof events);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                if (control_stop_.load()) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(kArrivalPollMs));
                continue;
            }
            for (size_t i = 0; i < static_cast<size_t>(n) / sizeof events[0]; ++i) handle(events[i]);
        }
    }

    void handle(const usb_functionfs_event &e) {
        switch (e.type) {
        case FUNCTIONFS_ENABLE:
            enabled_.store(true);
            break;
        case FUNCTIONFS_DISABLE:
        case FUNCTIONFS_UNBIND:
        case FUNCTIONFS_SUSPEND:
            if (e.type != FUNCTIONFS_SUSPEND) enabled_.store(false);
            break;
        case FUNCTIONFS_SETUP:
            setup(e.u.setup);
            break;
        default:
            break;
        }
    }

    void setup(const usb_ctrlrequest &r) {
        const bool in = (r.bRequestType & USB_DIR_IN) != 0;
        const bool klass = (r.bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS;
        if (klass && in && r.bRequest == kGetMaxLun && le16toh(r.wLength) >= 1) {
            uint8_t max_lun = 0;   // one logical unit
            if (::write(ep0_, &max_lun, 1) != 1) note("Get Max LUN answer failed");
            return;
        }
        if (klass && !in && r.bRequest == kBulkOnlyReset && le16toh(r.wLength) == 0) {
            {
                std::lock_guard<std::mutex> g(sense_mutex_);
                pending_sense_.clear();
            }
            if (::read(ep0_, nullptr, 0) != 0) note("Bulk-Only Reset status failed");
            return;
        }
        // Anything else: stalled (a read stalls an IN request, a write an OUT one).
        uint8_t dummy = 0;
        if (in) (void)!::read(ep0_, &dummy, 0);
        else (void)!::write(ep0_, &dummy, 0);
    }

    // The control thread looks at its stop flag at least every poll period.
    void stop_control() {
        control_stop_.store(true);
        if (control_.joinable()) control_.join();
    }

    void close_endpoints() {
        for (int *fd : {&ep0_, &in_, &out_})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

    // ------------------------------------------------ bulk endpoints
    // One command: CBW, data phase, CSW. Errors of the bus (a disconnect)
    // end the command; the host retries on its own.
    void serve_one() {
        uint8_t cbw[kHighSpeedPacket];
        ssize_t n = ::read(out_, cbw, sizeof cbw);
        if (n < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(kArrivalPollMs));
            return;
        }
        if (static_cast<size_t>(n) != kCbwLen || get_le32(cbw) != kCbwSignature) {
            // Not a valid CBW: stall both bulk endpoints until a Bulk-Only Reset.
            note("invalid command block wrapper of " + std::to_string(n) + " bytes");
            stall(in_, true);
            stall(out_, false);
            return;
        }
        const uint32_t tag = get_le32(cbw + 4);
        const uint32_t host_len = get_le32(cbw + 8);
        const bool host_in = (cbw[12] & 0x80) != 0;
        const uint8_t lun = cbw[13] & 0x0F;
        const size_t cdb_len = cbw[14] & 0x1F;
        if (lun != 0 || cdb_len == 0 || cdb_len > 16) {
            finish_phase_error(tag, host_len, host_in);
            return;
        }
        HostData host;
        host.len = host_len;
        host.dir = host_len == 0 ? HostData::Dir::None
                                 : (host_in ? HostData::Dir::FromDevice : HostData::Dir::ToDevice);
        if (host_len > scsi::kMaxTransferBytes) {
            finish_phase_error(tag, host_len, host_in);
            return;
        }
        std::vector<uint8_t> buf(host_len);
        host.buf = buf.data();
        if (host.dir == HostData::Dir::ToDevice && !receive(buf.data(), host_len)) return;

        BridgeResult r = execute(cbw + 15, cdb_len, host);

        uint32_t residue = host_len - std::min(host_len, r.transferred);
        if (host.dir == HostData::Dir::FromDevice) {
            uint32_t sent = std::min(host_len, r.transferred);
            if (sent > 0 && ::write(in_, buf.data(), sent) != static_cast<ssize_t>(sent)) return;
            // Less than the host asked for: a short packet ends the phase;
            // a length of whole packets (or nothing) is ended by a stall.
            if (sent < host_len && sent % kHighSpeedPacket == 0) stall(in_, true);
        }
        send_csw(tag, residue, r.status == 0 ? kCswPassed : kCswFailed);
    }

    bool receive(uint8_t *buf, uint32_t len) {
        uint32_t got = 0;
        while (got < len) {
            ssize_t n = ::read(out_, buf + got, len - got);
            if (n <= 0) return false;
            got += static_cast<uint32_t>(n);
        }
        return true;
    }

    // A stall: FunctionFS halts an endpoint asked for the other direction.
    void stall(int fd, bool in_endpoint) {
        uint8_t dummy = 0;
        if (in_endpoint) (void)!::read(fd, &dummy, 1);
        else (void)!::write(fd, &dummy, 1);
    }

    void finish_phase_error(uint32_t tag, uint32_t host_len, bool host_in) {
        if (host_len > 0) stall(host_in ? in_ : out_, host_in);
        send_csw(tag, host_len, kCswPhaseError);
    }

    void send_csw(uint32_t tag, uint32_t residue, uint8_t status) {
        uint8_t csw[kCswLen];
        put_le32(csw, kCswSignature);
        put_le32(csw + 4, tag);
        put_le32(csw + 8, residue);
        csw[12] = status;
        if (::write(in_, csw, sizeof csw) != static_cast<ssize_t>(sizeof csw)) note("status wrapper not sent");
    }

    // REQUEST SENSE after a failure is answered here with the kept sense
    // data; everything else runs through the bridge.
    BridgeResult execute(const uint8_t *cdb, size_t cdb_len, HostData &host) {
        BridgeResult r;
        if (cdb[0] == scsi::kRequestSense && take_sense(cdb, host, &r)) return r;
        try {
            DirLock lock(d_);
            DiskState s = load_state(d_);
            if (!s.present) {
                r = bridge_refusal(scsi::kKeyIllegalRequest, scsi::kAscLunNotSupported);
            } else {
                FdMedia media(image_.fd_for(d_, s), d_, s.bad_sectors);
                r = run_host_command(d_, s, media, cdb, cdb_len, direction_name(host.dir), host.len, host);
                if (r.leave_bus && s.present) leave_bus_for_reset(d_, s);
                save_state(d_, s);
                known_generation_ = s.generation;
                if (r.leave_bus) reset_pending_ = true;
            }
        } catch (const std::exception &ex) {
            std::fprintf(stderr, "securedisk-sim: %s\n", ex.what());
            r = bridge_refusal(scsi::kKeyMediumError, scsi::kAscUnrecoveredReadError);
        }
        std::lock_guard<std::mutex> g(sense_mutex_);
        pending_sense_ = r.status != 0 ? r.sense : std::vector<uint8_t>();
        return r;
    }

    bool take_sense(const uint8_t *cdb, HostData &host, BridgeResult *r) {
        std::lock_guard<std::mutex> g(sense_mutex_);
        if (pending_sense_.empty() || host.dir != HostData::Dir::FromDevice) return false;
        uint32_t n = std::min<uint32_t>({static_cast<uint32_t>(pending_sense_.size()), host.len, cdb[4]});
        std::memcpy(host.buf, pending_sense_.data(), n);
        r->transferred = n;
        pending_sense_.clear();
        try {
            DirLock lock(d_);
            DiskState s = load_state(d_);
            ++s.commands;
            append_command_record(d_, "seq=" + std::to_string(s.commands) + " cdb=" + to_hex(cdb, scsi::kCdb6) +
                                          " dir=in len=" + std::to_string(host.len) + " result=GOOD");
            save_state(d_, s);
        } catch (const std::exception &ex) {
            note(ex.what());
        }
        return true;
    }

    // ------------------------------------------------ the bus
    // Once the host has configured the gadget, whoever waits learns which
    // presentation is on the bus.
    void announce_once() {
        if (announced_ || opts_.ready_file.empty()) return;
        DiskState s;
        if (!try_load_state(d_, &s)) return;
        write_file_atomic(opts_.ready_file, "generation=" + std::to_string(s.generation) + "\n");
        announced_ = true;
    }

    // The vendor reset was answered: the disk leaves the bus (disconnected
    // from the controller) and comes back after the re-enumeration time.
    void reenumerate(Gadget &gadget, const std::string &udc) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kDetachAfterStatusMs));
        gadget.disconnect();
        enabled_.store(false);
        while (!stop_requested()) {
            {
                DirLock lock(d_);
                DiskState s = load_state(d_);
                if (s.present || catch_up(d_, s, true)) {
                    save_state(d_, s);
                    known_generation_ = s.generation;
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kArrivalPollMs));
        }
        if (stop_requested()) return;
        announced_ = false;
        gadget.connect(udc);
    }

    // A power cycle made with the tool (`replug`) while served.
    void follow_power_cycle(Gadget &gadget, const std::string &udc) {
        DiskState s;
        if (!try_load_state(d_, &s) || !s.present || s.generation == known_generation_) return;
        known_generation_ = s.generation;
        gadget.disconnect();
        announced_ = false;
        gadget.connect(udc);
    }

    void note(const std::string &what) { std::fprintf(stderr, "securedisk-sim: %s\n", what.c_str()); }

    UsbServeOptions opts_;
    DiskDir d_;
    int ep0_ = -1, in_ = -1, out_ = -1;
    PresentedImage image_;
    uint64_t known_generation_ = 0;
    bool reset_pending_ = false;
    bool announced_ = false;
    bool failed_ = false;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> control_stop_{false};
    std::thread control_;
    std::mutex sense_mutex_;
    std::vector<uint8_t> pending_sense_;
};

}  // namespace

int serve_usb_disk(const UsbServeOptions &opts) {
    std::string dir = opts.dir;
    DiskState s = plug_in_for_serving(&dir, "on USB");
    UsbServer server(opts, DiskDir(dir), s.generation);
    return server.run(opts.name.empty() ? "zv" + lower(s.serial) : opts.name, s.serial);
}

}  // namespace zvsim
