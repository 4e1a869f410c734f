#ifndef SERVER_SERVER_LIMITS_H_
#define SERVER_SERVER_LIMITS_H_

// Bounds that keep the server answering under floods of connections or
// calls. Its tests read them from here.

// Threads of the RPC server, pollers included. Calls beyond it get
// RESOURCE_EXHAUSTED at once instead of a thread each. Camera calls run one
// at a time anyway, so more threads only queue up behind a slow camera; 64
// is twice the 32 concurrent clients of the load run and costs a few MB.
inline constexpr int kMaxServerThreads = 64;

// A connection that has not sent its HTTP/2 preface and settings by then is
// closed: real clients send them at once, silent ones only hold a
// descriptor.
inline constexpr int kHandshakeTimeoutMs = 5000;

// A connection without calls for this long is closed; clients reconnect on
// their next call without noticing.
inline constexpr int kMaxConnectionIdleMs = 60000;

#endif  // SERVER_SERVER_LIMITS_H_
