// Many disks at once through the disk service: how long 1, 2, 4 and 8
// simulated disks take to be set up side by side, each as the programs set
// one up (a model of its own chooses the disk by its name, and the model's
// whole set-up chain runs on it: set the password, write the prompt,
// unlock, wait for the disk, format, wait, unlock again, wait), for
// re-enumeration times of 0.5 s and 2 s, with each count's ratio to one
// disk and the mean time of each part of a set-up (to see where time
// goes); and the latency of identify on one disk while another disk formats,
// against the same call on an idle service.
// Aims: 8 disks at most 1.5 x one disk; identify during another disk's
// format at most 2 x idle.
//
// Usage: zv-many-bench [--service PROGRAM] [--counts N,N,...] [--reenum MS,MS,...]
//   PROGRAM: another build of zvsecurity-dbus to measure (e.g. the one
//   before a change), with its installed catalogue beside it as usual.
// It re-starts itself under the simulated disk's preload library when
// needed, and must run as root (the service owns its bus name as root).
#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_preload.h"
#include "dbus_interface.h"
#include "protocol_type.h"
#include "service_fixture.h"
#include "service_records.h"
#include "setup_chain.h"
#include "sim_disk.h"
#include "zvsecurity_disk.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace svctest;

const int kFormatWaitMs = 600000;

double seconds_since(Clock::time_point v_start)
{
    return std::chrono::duration<double>(Clock::now() - v_start).count();
}

std::vector<int> numbers_of(const char *v_list)
{
    std::vector<int> numbers;
    std::stringstream in(v_list);
    for (std::string item; std::getline(in, item, ',');)
        numbers.push_back(atoi(item.c_str()));
    return numbers;
}

// Waits until the disk is back (polling the simulator, as the chain polls
// the machine's disks), at most a minute.
bool back(const simtest::SimDisk &v_disk)
{
    for (int i = 0; i < 600; i++) {
        if (v_disk.show().at("present") == "1")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The parts of one set-up, in the chain's order: choosing the disk, then
// each step the chain starts ("again": the last unlock with its wait).
const char *const kParts[] = {"choose", "passwd", "prompt", "unlock", "wait", "format", "wait", "again"};
const int kPartCount = int(sizeof(kParts) / sizeof(kParts[0]));

struct SetUp {
    std::string failed;             // "" or what failed
    std::vector<double> part_s = std::vector<double>(kPartCount, 0.0);
};

// One disk's set-up as the programs run it: a model of its own, the disk
// chosen by its name, and the set-up chain on it.
SetUp set_up(const simtest::SimDisk &v_disk)
{
    SetUp run;
    Clock::time_point part_start = Clock::now();
    int part = 0;
    ZVSecurityDisk model;
    model.set_drive(QString::fromStdString(v_disk.dev()));
    int result = model.init();
    model.set_watchdog(false);
    if (result != 0) {
        run.failed = "choosing the disk (" + std::to_string(result) + ")";
        return run;
    }
    SetupChain chain(&model);
    int step = -1;
    QObject::connect(&chain, &SetupChain::stepStarted, [&](int v_step, int) {
        step = v_step;
        if (part < kPartCount - 1) {
            run.part_s[size_t(part++)] = seconds_since(part_start);
            part_start = Clock::now();
        }
    });
    result = chain.run(QString::fromUtf8("P\xC3\xA4sswort12"), QString::fromUtf8("\xE6\x88\x91\xE7\x9A\x84"));
    run.part_s[size_t(part)] = seconds_since(part_start);
    if (result != 0)
        run.failed = "set-up step " + std::to_string(step) + " (" + std::to_string(result) + ")";
    return run;
}

// Sets up v_count fresh disks at once; the wall time, or -1, and each
// part's mean over the disks in v_parts. The service starts after the
// disks are made (the simulator's disks are those that exist when a
// process starts).
double set_up_many(const PrivateSystemBus &v_bus, const std::string &v_program, int v_count, int v_reenum_ms,
                   std::vector<double> *v_parts)
{
    simtest::SimDiskOptions opts;
    opts.reenum_ms = v_reenum_ms;
    std::vector<std::unique_ptr<simtest::SimDisk>> disks;
    for (int i = 0; i < v_count; i++)
        disks.emplace_back(new simtest::SimDisk(opts));
    ServiceProcess service(v_bus, "", {}, v_program);
    std::vector<SetUp> results(static_cast<size_t>(v_count));
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < v_count; i++)
        threads.emplace_back([&, i]() { results[size_t(i)] = set_up(*disks[size_t(i)]); });
    for (std::thread &t : threads)
        t.join();
    const double wall = seconds_since(start);
    v_parts->assign(kPartCount, 0.0);
    for (int i = 0; i < v_count; i++) {
        const SetUp &r = results[size_t(i)];
        if (!r.failed.empty()) {
            fprintf(stderr, "zv-many-bench: disk %d of %d: %s failed\n", i + 1, v_count, r.failed.c_str());
            return -1;
        }
        for (int p = 0; p < kPartCount; p++)
            (*v_parts)[size_t(p)] += r.part_s[size_t(p)] / v_count;
    }
    return wall;
}

double median(std::vector<double> v_values)
{
    if (v_values.empty())
        return -1;
    std::sort(v_values.begin(), v_values.end());
    return v_values[v_values.size() / 2];
}

// identify's latency on one disk (ms): median of v_times calls, or of as
// many as fit while v_busy() holds.
std::vector<double> identify_latencies(const QDBusConnection &v_conn, const QString &v_dev, int v_times,
                                       const std::function<bool()> &v_busy)
{
    std::vector<double> ms;
    for (int i = 0; v_busy ? v_busy() : i < v_times; i++) {
        const Clock::time_point start = Clock::now();
        QByteArray out;
        if (call_data(v_conn, "getidentify", v_dev, identify_record(), QByteArray(), &out) != 0)
            break;
        ms.push_back(seconds_since(start) * 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ms;
}

int measure(const std::string &v_program, const std::vector<int> &v_counts, const std::vector<int> &v_reenum)
{
    PrivateSystemBus bus;
    // The models' client of the service: on this bus, made on this thread
    // before the set-ups' threads share it.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    DbusInterface::GetInstance();
    int failed = 0;
    printf("service %s\n", v_program.empty() ? service_program() : v_program.c_str());
    printf("  %-12s %6s %12s %10s   %s\n", "re-enum (s)", "disks", "wall (s)", "x one",
           "mean per disk (s):");
    printf("%48s", "");
    for (const char *name : kParts)
        printf(" %6.6s", name);
    printf("\n");
    for (int reenum : v_reenum) {
        double one = -1;
        for (int count : v_counts) {
            std::vector<double> parts;
            const double wall = set_up_many(bus, v_program, count, reenum, &parts);
            if (wall < 0) {
                printf("  %-12.1f %6d %12s\n", reenum / 1000.0, count, "failed");
                failed++;
                continue;
            }
            if (count == 1)
                one = wall;
            printf("  %-12.1f %6d %12.2f %10.2f   ", reenum / 1000.0, count, wall, one > 0 ? wall / one : 0.0);
            for (double part : parts)
                printf(" %6.2f", part);
            printf("\n");
            fflush(stdout);
        }
    }

    // identify on one disk, idle and while another disk formats.
    simtest::SimDisk quiet;
    simtest::SimDisk busy;
    ServiceProcess service(bus, "", {}, v_program);
    const QString quiet_dev = QString::fromStdString(quiet.dev());
    QDBusConnection conn = bus.connect();
    const std::vector<double> idle = identify_latencies(conn, quiet_dev, 50, nullptr);
    const QString busy_dev = QString::fromStdString(busy.dev());
    const QByteArray password = sector_with("Passw0rd1");
    if (call_data(conn, "send_cmd", busy_dev, password_record(0xFA), password) != 0 ||
        call_data(conn, "send_cmd", busy_dev, password_record(0xFB), password) != 0 ||
        call_simple(conn, "reset", busy_dev) != 0 || !back(busy)) {
        printf("  the disk to format could not be unlocked\n");
        return failed + 1;
    }
    std::atomic<bool> formatting{true};
    int format_status = -1;
    std::thread format([&]() {
        format_status = call_simple(bus.connect(), "format", busy_dev, nullptr, kFormatWaitMs);
        formatting = false;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<double> during = identify_latencies(conn, quiet_dev, 0, [&]() { return formatting.load(); });
    format.join();
    const double idle_ms = median(idle);
    const double during_ms = median(during);
    const double during_max = during.empty() ? -1 : *std::max_element(during.begin(), during.end());
    printf("  identify, idle:                      median %8.2f ms (%zu calls)\n", idle_ms, idle.size());
    printf("  identify, another disk formatting:   median %8.2f ms, slowest %8.2f ms (%zu calls, format %d)\n",
           during_ms, during_max, during.size(), format_status);
    if (!during.empty() && idle_ms > 0)
        printf("  ratio (median during format / idle): %.2f\n", during_ms / idle_ms);
    return failed + (format_status == 0 ? 0 : 1);
}

} // namespace

int main(int argc, char **argv)
{
    run_under_preload(argv);
    std::string program;
    std::vector<int> counts = {1, 2, 4, 8};
    std::vector<int> reenum = {500, 2000};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--service")
            program = argv[i + 1];
        else if (option == "--counts")
            counts = numbers_of(argv[i + 1]);
        else if (option == "--reenum")
            reenum = numbers_of(argv[i + 1]);
    }
    QCoreApplication app(argc, argv);
    // The models' progress lines would bury the table: warnings and worse only.
    qInstallMessageHandler([](QtMsgType v_type, const QMessageLogContext &, const QString &v_text) {
        if (v_type != QtDebugMsg && v_type != QtInfoMsg)
            fprintf(stderr, "%s\n", qUtf8Printable(v_text));
    });
    // The models find the disks with lsblk: this one lists the simulated disks.
    char tools[] = "/tmp/zv-many-bench-XXXXXX";
    if (mkdtemp(tools) == nullptr) {
        perror("zv-many-bench: mkdtemp");
        return 1;
    }
    simtest::write_lsblk_standin(tools);
    const char *path = getenv("PATH");
    setenv("PATH", (std::string(tools) + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    const int failed = measure(program, counts, reenum);
    unlink((std::string(tools) + "/lsblk").c_str());
    rmdir(tools);
    return failed == 0 ? 0 : 1;
}
