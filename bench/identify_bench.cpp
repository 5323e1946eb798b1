// How long one identify takes through the GUI's command layer (catalogue
// read and parse, D-Bus, the disk service, the simulated device), against
// two references measured in the same run: the same SG_IO issued in this
// process (the floor) and sg_sat_identify started as a process per command
// (what a user would run instead). Prints the three medians and the ratios,
// then where the wrapper's time goes: the bus round trip alone (a Peer.Ping
// answered by the service), and each part of the service's work on a call,
// timed here in-process with the service's own code: the caller's
// credentials (its authorization; root is not sent to polkit), the
// installed catalogue (kept parsed: a stat per call), the checks of the
// call, and the device work (open, SG_IO, close). The rest is the GUI's
// side: its catalogue read, the record, the marshalling.
//
// Usage: zv-identify-bench [ITERATIONS [PROCESS_ITERATIONS]]
// It re-starts itself under the simulated disk's preload library when
// needed, and must run as root (the service owns its bus name as root).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_preload.h"
#include "caller_check.h"
#include "disk_request.h"
#include "protocol_interface.h"
#include "security_cmd.h"
#include "service_fixture.h"
#include "sim_disk.h"

extern char **environ;

namespace {

const int kWarmUp = 50;

using Clock = std::chrono::steady_clock;

// Median of n timed runs of one command, in microseconds; false when a run failed.
bool median_us(int n, const std::function<bool()> &command, double *median)
{
    for (int i = 0; i < kWarmUp; i++)
        if (!command())
            return false;
    std::vector<double> samples;
    samples.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        Clock::time_point start = Clock::now();
        if (!command())
            return false;
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    size_t mid = samples.size() / 2;
    *median = samples.size() % 2 != 0 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
    return true;
}

bool has_signature(const uint8_t *page)
{
    return page[262] == 0x44 && page[263] == 0x53;
}

int fail(const char *what)
{
    fprintf(stderr, "zv-identify-bench: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    run_under_preload(argv);
    const int iterations = argc > 1 ? atoi(argv[1]) : 2000;
    const int process_iterations = argc > 2 ? atoi(argv[2]) : 200;
    if (iterations < 1 || process_iterations < 1)
        return fail("usage: zv-identify-bench [ITERATIONS [PROCESS_ITERATIONS]]");

    QCoreApplication app(argc, argv);
    simtest::SimDisk disk;
    const std::string dev = disk.dev();
    svctest::PrivateSystemBus bus;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    svctest::ServiceProcess service(bus);

    // The GUI's path: one identify wrapper call, as the model makes it.
    auto wrapper = [&dev]() {
        _USER_DATA_ data;
        memset(&data, 0, sizeof(data));
        data.dev_name = dev.c_str();
        data.cmd_name = "identify";
        data.sub_name = "identify";
        return identify(&data) == 0 && has_signature(data.out_data);
    };

    // The floor: the service's own SG_IO, issued here on an open device.
    int handle = open_disk_handle(dev.c_str(), 1);
    if (handle == -1)
        return fail("cannot open the simulated disk");
    PPROTOCOL_FUNC_S transport = get_protocol_func(SELECT_SCSI_ATA_TYPE);
    uint8_t page[512];
    auto in_process = [handle, transport, &page]() {
        PROTOCOL_CMD_S cmd;
        memset(&cmd, 0, sizeof(cmd));
        cmd.handle = handle;
        cmd.buffer = page;
        cmd.buffer_len = sizeof(page);
        cmd.timeout = 10;
        cmd.data_to = DATA_FROM_DEV;
        memset(page, 0, sizeof(page));
        return transport->identify(&cmd) == 0 && has_signature(page);
    };

    // What a user would run instead: a process per command.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    auto tool = [&dev, &quiet]() {
        const char *args[] = {"sg_sat_identify", "-r", dev.c_str(), nullptr};
        pid_t pid;
        if (posix_spawnp(&pid, "sg_sat_identify", &quiet, nullptr, const_cast<char **>(args), environ) != 0)
            return false;
        int status = 0;
        return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };

    // Breakdown: the bus alone, then the service's parts on this call.
    QDBusConnection conn = bus.connect();
    const QDBusMessage ping = QDBusMessage::createMethodCall("com.varo.zvsecurity.dbus", "/",
                                                             "org.freedesktop.DBus.Peer", "Ping");
    auto bus_only = [&conn, &ping]() { return conn.call(ping).type() == QDBusMessage::ReplyMessage; };
    // The lookup as the service makes it, waited for here (its answer is
    // kept for the name, as in the service).
    auto authorization = [&conn]() {
        bool done = false, right = false;
        find_caller(conn, conn.baseService(), [&done, &right](const bus_caller &v_caller) {
            done = true;
            right = v_caller.known && v_caller.uid == geteuid();
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return right;
    };
    catalogue_cache catalogue(installed_catalogue_path());
    auto catalogue_part = [&catalogue]() { return catalogue.get() != nullptr; };
    if (catalogue.get() == nullptr)
        return fail("the installed catalogue cannot be read");
    QByteArray record;
    for (const catalogue_command &entry : *catalogue.get())
        if (entry.category == CATEGORY_SENDCMD && entry.subname == "identify")
            record = QByteArray(reinterpret_cast<const char *>(&entry.record), sizeof(entry.record));
    const QByteArray devname(dev.c_str());
    auto checks = [&catalogue, &devname, &record]() {
        data_request request;
        return check_data_method(&g_system_disks, *catalogue.get(), METHOD_GETIDENTIFY, devname, record,
                                 QByteArray(), request) == 0;
    };
    data_request checked;
    if (check_data_method(&g_system_disks, *catalogue.get(), METHOD_GETIDENTIFY, devname, record, QByteArray(),
                          checked) != 0)
        return fail("the identify record does not pass the service's checks");
    auto device_work = [&devname, &checked]() {
        data_request request = checked;
        QByteArray out;
        return execute_data_method(&g_system_disks, devname, request, QByteArray(), out) == 0 && out.size() == 512;
    };

    double wrapper_us = 0, floor_us = 0, tool_us = 0, bus_us = 0, auth_us = 0, catalogue_us = 0, checks_us = 0,
           device_us = 0;
    if (!median_us(iterations, wrapper, &wrapper_us))
        return fail("the identify wrapper failed");
    if (!median_us(iterations, in_process, &floor_us))
        return fail("the in-process SG_IO failed");
    if (!median_us(process_iterations, tool, &tool_us))
        return fail("sg_sat_identify failed");
    if (!median_us(iterations, bus_only, &bus_us))
        return fail("the service did not answer Peer.Ping");
    if (!median_us(iterations, authorization, &auth_us))
        return fail("the bus daemon did not tell this caller's credentials");
    if (!median_us(iterations, catalogue_part, &catalogue_us))
        return fail("the installed catalogue cannot be read");
    if (!median_us(iterations, checks, &checks_us))
        return fail("the checks refused the identify record");
    if (!median_us(iterations, device_work, &device_us))
        return fail("the in-process device work failed");
    close_disk_handle(handle);
    posix_spawn_file_actions_destroy(&quiet);

    const double named = bus_us + auth_us + catalogue_us + checks_us + device_us;
    printf("identify round trip, median of %d (sg_sat_identify: %d), simulated disk %s\n", iterations,
           process_iterations, dev.c_str());
    printf("  identify wrapper (catalogue, D-Bus, service, device)  %9.1f us\n", wrapper_us);
    printf("  SG_IO in this process (floor)                         %9.1f us\n", floor_us);
    printf("  sg_sat_identify, one process per command              %9.1f us\n", tool_us);
    printf("  wrapper / floor                                       %9.2f\n", wrapper_us / floor_us);
    printf("  sg_sat_identify / wrapper                             %9.2f\n", tool_us / wrapper_us);
    printf("where the wrapper's time goes (medians):\n");
    printf("  D-Bus round trip to the service (Peer.Ping)           %9.1f us\n", bus_us);
    printf("  service: authorization (caller's credentials)         %9.1f us\n", auth_us);
    printf("  service: installed catalogue (kept parsed, a stat)    %9.1f us\n", catalogue_us);
    printf("  service: checks (name, record, catalogue match)       %9.1f us\n", checks_us);
    printf("  service: device work (open, SG_IO, close)             %9.1f us\n", device_us);
    printf("  the GUI's side and the rest (wrapper - the above)     %9.1f us\n", wrapper_us - named);
    printf("  aim: wrapper <= 400 us: %s; at least 4x faster than sg_sat_identify: %s\n",
           wrapper_us <= 400 ? "met" : "not met", tool_us / wrapper_us >= 4 ? "met" : "not met");
    return 0;
}
