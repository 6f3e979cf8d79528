/* The device service of the board-log flash: mounting, unmounting and the requests on UBI
 * device nodes. Without PLAT_ROOT these are the system calls; under it they are simulated in the
 * root: the attach request creates dev/ubi<N> and dev/ubi<N>_0, the rename request writes
 * sys/class/ubi/ubi<N>_0/name, mount and unmount edit etc/mtab (with the paths as seen from the
 * root). Paths given are the mapped ones (plat_map_path). Every call answers 0, or -1 with errno. */
#ifndef PLAT_UBIDEV_H
#define PLAT_UBIDEV_H

#include "fwd_export.h"

FWD_BEGIN_C
FWD_EXPORT int ubidev_mount(const char *source, const char *target, const char *fstype, unsigned long flags,
                            const void *data);
FWD_EXPORT int ubidev_umount(const char *target);
/* UBI_IOCATT on the control node, UBI_IOCRNVOL on a UBI device node. */
FWD_EXPORT int ubidev_ioctl(int fd, unsigned long request, void *arg);
FWD_END_C

#endif
