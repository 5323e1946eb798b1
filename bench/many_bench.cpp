// Many disks at once through the disk service: how long 1, 2, 4 and 8
// simulated disks take to be set up side by side, each with the set-up
// chain's calls (set the password, write the prompt, verify, reset, wait
// for the disk, format, wait, verify again, reset, wait), for
// re-enumeration times of 0.5 s and 2 s, with each count's ratio to one
// disk; and the latency of identify on one disk while another disk formats,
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
#include <vector>

#include "bench_preload.h"
#include "protocol_type.h"
#include "service_fixture.h"
#include "service_records.h"
#include "sim_disk.h"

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

// The chain's calls for one disk: "" or the step that failed.
std::string set_up(const PrivateSystemBus &v_bus, const simtest::SimDisk &v_disk)
{
    QDBusConnection conn = v_bus.connect();
    const QString dev = QString::fromStdString(v_disk.dev());
    const QByteArray password = sector_with("P\xC3\xA4sswort12");
    QString error;
    const int status = call_data(conn, "send_cmd", dev, password_record(0xFA), password, nullptr, &error);
    if (status != 0)
        return "set password (" + std::to_string(status) + " " + error.toStdString() + ")";
    if (call_data(conn, "write", dev, prompt_record(DATA_TO_DEV), sector_with("\xE6\x88\x91\xE7\x9A\x84")) != 0)
        return "prompt";
    for (int round = 0; round < 2; round++) {
        if (call_data(conn, "send_cmd", dev, password_record(0xFB), password) != 0)
            return "verify";
        if (call_simple(conn, "reset", dev) != 0)
            return "reset";
        if (!back(v_disk))
            return "wait";
        if (round == 0 && call_simple(conn, "format", dev, nullptr, kFormatWaitMs) != 0)
            return "format";
        if (round == 0 && !back(v_disk))
            return "wait after format";
    }
    return "";
}

// Sets up v_count fresh disks at once; the wall time, or -1. The service
// starts after the disks are made (the simulator's disks are those that
// exist when a process starts).
double set_up_many(const PrivateSystemBus &v_bus, const std::string &v_program, int v_count, int v_reenum_ms)
{
    simtest::SimDiskOptions opts;
    opts.reenum_ms = v_reenum_ms;
    std::vector<std::unique_ptr<simtest::SimDisk>> disks;
    for (int i = 0; i < v_count; i++)
        disks.emplace_back(new simtest::SimDisk(opts));
    ServiceProcess service(v_bus, "", {}, v_program);
    std::vector<std::string> results(v_count);
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < v_count; i++)
        threads.emplace_back([&, i]() { results[i] = set_up(v_bus, *disks[i]); });
    for (std::thread &t : threads)
        t.join();
    const double wall = seconds_since(start);
    for (int i = 0; i < v_count; i++)
        if (!results[i].empty()) {
            fprintf(stderr, "zv-many-bench: disk %d of %d: %s failed\n", i + 1, v_count, results[i].c_str());
            return -1;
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
    int failed = 0;
    printf("service %s\n", v_program.empty() ? service_program() : v_program.c_str());
    printf("  %-12s %6s %12s %10s\n", "re-enum (s)", "disks", "wall (s)", "x one");
    for (int reenum : v_reenum) {
        double one = -1;
        for (int count : v_counts) {
            const double wall = set_up_many(bus, v_program, count, reenum);
            if (wall < 0) {
                printf("  %-12.1f %6d %12s\n", reenum / 1000.0, count, "failed");
                failed++;
                continue;
            }
            if (count == 1)
                one = wall;
            printf("  %-12.1f %6d %12.2f %10.2f\n", reenum / 1000.0, count, wall, one > 0 ? wall / one : 0.0);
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
    return measure(program, counts, reenum) == 0 ? 0 : 1;
}
