#ifndef SERVER_SERVER_LIMITS_H_
#define SERVER_SERVER_LIMITS_H_

#include <cstddef>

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

// Streams one connection may have open at once; gRPC ends a connection
// that opens more. Its own default is no limit, so one client could open
// calls until memory ran out. Above the thread bound, so that a client's
// calls queued behind a hanging camera still reach that bound and are
// refused at once instead of waiting their turn in the client.
inline constexpr int kMaxConcurrentStreams = 100;
static_assert(kMaxConcurrentStreams > kMaxServerThreads);

// Memory the RPC server's connections and calls may take, as gRPC counts
// it (read buffers, messages arriving). Beyond it gRPC first closes idle
// connections, then resets streams one at a time; a huge message on one
// stream is reset near this size. Above what one connection's streams take
// with messages of about 1 MB, so that such a flood does not make gRPC
// close other clients' idle connections; below the gigabytes an unbounded
// message reaches.
inline constexpr size_t kMaxServerMemoryBytes = 128u << 20;

#endif  // SERVER_SERVER_LIMITS_H_
