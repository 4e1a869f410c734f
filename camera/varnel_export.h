#ifndef CAMERA_VARNEL_EXPORT_H_
#define CAMERA_VARNEL_EXPORT_H_

// libvarnel is built with hidden symbols; only what carries this macro is
// its interface, so a new internal declaration stays internal by default.
#define VARNEL_EXPORT __attribute__((visibility("default")))

#endif  // CAMERA_VARNEL_EXPORT_H_
