/* The sleep service: the waits the system's libraries make between retries and after device
 * writes. Tests make it instant (plat/testing_sleep.h) and read what was asked for. */
#ifndef PLAT_SLEEP_H
#define PLAT_SLEEP_H

#include "fwd_export.h"

FWD_BEGIN_C
/* Waits `seconds` seconds (instantly in a test that asked for it). */
FWD_EXPORT void plat_sleep(unsigned seconds);
/* Waits `usec` microseconds (instantly in a test that asked for it). */
FWD_EXPORT void plat_usleep(unsigned long usec);
FWD_END_C

#endif
