// What the tool's two kernel front ends share (the TCMU ring and the USB
// gadget): configfs attribute writes, the stop signals, small text helpers.
#pragma once

#include <string>

#include "disk_state.h"

namespace zvsim {

// Writes TEXT to a configfs or sysfs attribute; throws SimError.
void write_attribute(const std::string &path, const std::string &text);
bool path_exists(const std::string &path);
// mkdir 0755; an existing directory is fine. Throws SimError.
void make_dir(const std::string &path);
std::string lower(std::string s);

// A disk about to be served to the kernel, plugged in: the state of a
// secure disk made with --backing image (a new boot is a power cycle, a
// pending return happens now), saved. DIR is made canonical. Throws
// SimError for any other disk; `way` names the front end in the message.
DiskState plug_in_for_serving(std::string *dir, const char *way);

// The presented area's image, opened anew for each presentation (the
// state's generation).
class PresentedImage {
public:
    PresentedImage() = default;
    PresentedImage(const PresentedImage &) = delete;
    PresentedImage &operator=(const PresentedImage &) = delete;
    ~PresentedImage();
    // Throws SimError when the image cannot be opened.
    int fd_for(const DiskDir &d, const DiskState &s);

private:
    int fd_ = -1;
    uint64_t generation_ = 0;
};

// SIGTERM and SIGINT set the stop flag (without SA_RESTART, so that a
// blocking call returns with EINTR).
void install_stop_signals();
bool stop_requested();
void request_stop();

}  // namespace zvsim
