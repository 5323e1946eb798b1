// What the benchmarks share: they run under the simulated disk's preload
// library, so that they, the disk service and the tools it starts see the
// simulated disks.
#ifndef BENCH_PRELOAD_H
#define BENCH_PRELOAD_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// Returns only once this process runs under the preload library; re-starts
// the program under it when needed.
inline void run_under_preload(char **argv)
{
    const char *preload = getenv("LD_PRELOAD");
    if (preload != nullptr && strstr(preload, ZV_SIM_PRELOAD_LIB) != nullptr)
        return;
    std::string value = ZV_SIM_PRELOAD_LIB;
    if (preload != nullptr && *preload != '\0')
        value = std::string(preload) + ":" + value;
    setenv("LD_PRELOAD", value.c_str(), 1);
    setenv("SECUREDISK_SIM_CLI", ZV_SIM_CLI, 0);
    execv("/proc/self/exe", argv);
    fprintf(stderr, "%s: cannot re-start under the preload library\n", argv[0]);
    exit(1);
}

#endif
