// Test controls of the device service: the calls made. A call fails with a chosen errno through
// fail_call("ubidev_mount" | "ubidev_umount" | "ubidev_ioctl", nth, errno).
#ifndef PLAT_TESTING_UBIDEV_H
#define PLAT_TESTING_UBIDEV_H

#include <string>
#include <vector>

#include "fwd_export.h"

namespace plat::testing {

struct UbidevCall {
    std::string call;     // "mount", "umount", "attach", "rename", "ioctl"
    std::string a, b, c;  // mount: source, target, type; umount: target; attach: mtd and ubi
                          // numbers; rename: device path and new name
    int err;              // 0 or the errno answered
};

FWD_EXPORT std::vector<UbidevCall> ubidev_calls();
FWD_EXPORT void reset_ubidev();

}  // namespace plat::testing

#endif
