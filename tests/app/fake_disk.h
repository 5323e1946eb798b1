// A scripted security disk model for the in-process tests of the pages:
// ZVSecurityDisk's interface with answers the test chooses and a record of
// every call, and the disk-service probe with a chosen verdict. Linked in
// place of the real model, so the pages' own code runs unchanged.
#ifndef APP_FAKE_DISK_H
#define APP_FAKE_DISK_H

#include <QString>

#include <deque>
#include <string>
#include <vector>

#include "zvsecurity_disk.h"

namespace fakedisk {

struct Script {
    int init_result = 0;
    int status_result = 0;
    PasswordStatus status = {1, 5};
    std::deque<int> verify_results; // one per call, then 0
    int verify_ms = 0;              // how long a verification takes
    int set_password_result = 0;
    int set_prompt_result = 0;
    int get_prompt_result = 0;
    QString prompt;
    std::deque<int> scan_results;   // one per scan or wait for the disk, then 0
    QList<SecureDiskInfo> disks;    // what list_secure_disks finds
    int choose_result = 0;
    int format_result = 0;
    int format_ms = 0;              // how long formatting takes
    int formatted_result = 0;       // what disk_formatted answers
    bool formatted = true;          // whether the unlocked disk holds a file system
    int choose_unlocked_result = 0;
    bool service_reachable = true;
    bool hold_status = false;       // the status call waits until this is false
};

// Replaces the script and forgets the calls.
void reset(const Script &script = Script());
// Changes the script in place (a held status call sees the change).
void update(void (*change)(Script &));
Script script();

// "init", "status", "set_prompt:P", "set_password:P", "verify:P", "scan",
// "wait"/"wait:unlocked", "format", "get_prompt", "watchdog:1"/"watchdog:0",
// "drive:D", "list", "choose:D", "exit", "probe", in the order they came.
std::vector<std::string> calls();
// How many calls start with prefix.
int count(const std::string &prefix);
// The last value the pages gave set_watchdog (true after reset).
bool watchdog_on();

} // namespace fakedisk

#endif
