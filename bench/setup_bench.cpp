// How long the disk's whole set-up takes (the model's SetupChain: set the
// password, write the prompt, unlock, wait for the disk, format, wait,
// unlock and wait) against the simulated disk through the disk service,
// for re-enumeration times of 0.5 s, 2 s and 5 s (or those given).
//
// For each it prints the set-up time, the disk's own time and their ratio.
// The disk's own time is what the set-up cannot do without: the time spent
// inside the service's calls (the steps other than the waits for the disk)
// plus the re-enumeration time of each of the two resets the chain waits
// out (after the first unlock and after the last; the reset inside
// formatting is waited for by the service, inside its call). The last
// unlock's own call is counted with its wait, so the ratio errs high.
// Aim: set-up time <= 1.25 x the disk's own time + 0.5 s.
//
// Usage: zv-setup-bench [REENUM_MS...]
// It re-starts itself under the simulated disk's preload library when
// needed, and must run as root (the service owns its bus name as root).
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench_preload.h"
#include "service_fixture.h"
#include "setup_chain.h"
#include "sim_disk.h"
#include "zvsecurity_disk.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point v_start)
{
    return std::chrono::duration<double>(Clock::now() - v_start).count();
}

// A directory in front of PATH whose lsblk lists the simulated disks, as
// the machine's lsblk lists real ones.
std::string simulated_lsblk()
{
    char dir[] = "/tmp/zv-setup-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return "";
    const std::string script = std::string(dir) + "/lsblk";
    std::ofstream(script) << "#!/bin/sh\nexec \"" ZV_SIM_CLI "\" lsblk \"$@\"\n";
    chmod(script.c_str(), 0755);
    setenv("PATH", (std::string(dir) + ":" + getenv("PATH")).c_str(), 1);
    return dir;
}

struct Run {
    int result = -1;
    double total_s = 0;
    double waits_s = 0; // in the waits for the disk (and the last unlock)
};

Run set_up(const svctest::PrivateSystemBus &bus, int v_reenum_ms)
{
    simtest::SimDiskOptions opts;
    opts.reenum_ms = v_reenum_ms;
    simtest::SimDisk disk(opts);
    svctest::ServiceProcess service(bus);
    Run run;
    ZVSecurityDisk *model = ZVSecurityDisk::GetInstance();
    model->set_watchdog(false);
    if (model->init() != 0) {
        fprintf(stderr, "zv-setup-bench: the simulated disk was not chosen\n");
        return run;
    }
    model->set_watchdog(false);

    SetupChain chain;
    Clock::time_point step_start = Clock::now();
    bool waiting = false;
    QObject::connect(&chain, &SetupChain::stepStarted, [&](int step, int) {
        if (waiting)
            run.waits_s += seconds_since(step_start);
        step_start = Clock::now();
        waiting = step == FORMAT_STEP_WAIT_DISK || step == FORMAT_STEP_UNLOCK_AGAIN;
    });
    const Clock::time_point start = Clock::now();
    step_start = start;
    run.result = chain.run(QString::fromUtf8("Pässwort12"), QString::fromUtf8("我的提示"));
    run.total_s = seconds_since(start);
    if (waiting)
        run.waits_s += seconds_since(step_start);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    run_under_preload(argv);
    std::vector<int> reenum_ms;
    for (int i = 1; i < argc; i++)
        reenum_ms.push_back(atoi(argv[i]));
    if (reenum_ms.empty())
        reenum_ms = {500, 2000, 5000};

    QCoreApplication app(argc, argv);
    const std::string tools = simulated_lsblk();
    svctest::PrivateSystemBus bus;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);

    printf("%-12s %12s %12s %8s %14s\n", "re-enum (s)", "set-up (s)", "disk (s)", "ratio", "aim (s)");
    int failed = 0;
    for (int ms : reenum_ms) {
        const Run run = set_up(bus, ms);
        if (run.result != 0) {
            printf("%-12.1f set-up failed: %d\n", ms / 1000.0, run.result);
            failed++;
            continue;
        }
        const double disk_s = run.total_s - run.waits_s + 2 * ms / 1000.0;
        printf("%-12.1f %12.2f %12.2f %8.2f %14.2f\n", ms / 1000.0, run.total_s, disk_s, run.total_s / disk_s,
               1.25 * disk_s + 0.5);
    }
    if (!tools.empty()) {
        unlink((tools + "/lsblk").c_str());
        rmdir(tools.c_str());
    }
    return failed == 0 ? 0 : 1;
}
