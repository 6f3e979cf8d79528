/* Symbol visibility of the system's libraries: everything is hidden unless marked. */
#ifndef FWD_EXPORT_H
#define FWD_EXPORT_H

#define FWD_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define FWD_EXTERN_C extern "C"
#define FWD_BEGIN_C extern "C" {
#define FWD_END_C }
#else
#define FWD_EXTERN_C
#define FWD_BEGIN_C
#define FWD_END_C
#endif

#endif
