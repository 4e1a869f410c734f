#ifndef TESTS_SUPPORT_RAW_HTTP2_CLIENT_H_
#define TESTS_SUPPORT_RAW_HTTP2_CLIENT_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "unique_fd.h"

namespace testsupport {

// An HTTP/2 client connection to 127.0.0.1:port driven frame by frame, for
// what no gRPC client sends: calls that never send their message, messages
// that never end, a connection that sits idle, a client that never reads its
// answers. A reader thread acknowledges the server's settings and pings,
// keeps the flow-control windows, and notices GOAWAY and the end of the
// connection.
class RawHttp2Client {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Reading {
    kAlways,
    // The socket is never read and has the smallest receive buffer: what
    // the server sends fills it with the first answers, then the server's
    // send buffer, then piles up in the server itself. Its settings are
    // never acknowledged, so its stream limit never holds (gRPC applies it
    // from the acknowledgement on), and the windows, GOAWAY and the end of
    // the connection go unnoticed but for failing writes.
    kNever,
  };

  // Connects and sends the client preface and empty settings.
  explicit RawHttp2Client(int port, Reading reading = Reading::kAlways);
  ~RawHttp2Client();
  RawHttp2Client(const RawHttp2Client&) = delete;
  RawHttp2Client& operator=(const RawHttp2Client&) = delete;

  // HEADERS of a gRPC call to path on the next stream, not ending it.
  // Returns the stream id, or 0 when the connection no longer takes frames.
  uint32_t OpenCall(const std::string& path);
  // DATA on the stream as the windows allow; false when the connection
  // ended, the server reset the stream, or the windows stayed shut until
  // the deadline.
  bool SendData(uint32_t stream, const std::string& data, bool end_stream,
                Clock::duration timeout);
  // count complete unary calls to path in one write, each on the next
  // stream: HEADERS, then one DATA frame with the gRPC message (message is
  // the serialized request; the length prefix is added here) and
  // END_STREAM. Sent whatever the windows say, as a flood does: the server
  // grants more as it reads. False when the connection no longer takes
  // frames or the stream ids ran out.
  bool SendCalls(const std::string& path, const std::string& message,
                 int count);
  // Shuts the socket down both ways: a write blocked in another thread
  // fails at once and nothing more is sent.
  void Shutdown();

  // Waits for the server's first settings and their acknowledgement; false
  // when they did not come.
  bool WaitForSettings(Clock::duration timeout);
  // Waits until the server sent GOAWAY or ended the connection.
  bool WaitForEnd(Clock::duration timeout);
  bool ended();
  // SETTINGS_MAX_CONCURRENT_STREAMS as the server announced it, or 0 when
  // it announced none.
  uint32_t max_concurrent_streams();

 private:
  bool Write(const std::string& bytes);
  void ReadLoop();
  void HandleFrame(uint8_t type, uint8_t flags, uint32_t stream,
                   const std::string& payload);

  simulator::UniqueFd fd_;
  std::string authority_;
  std::mutex write_mutex_;
  bool write_failed_ = false;  // guarded by write_mutex_
  uint32_t next_stream_ = 1;   // guarded by write_mutex_

  std::mutex mutex_;
  std::condition_variable changed_;
  bool settings_seen_ = false;
  bool ended_ = false;  // GOAWAY, end of stream or a read error
  uint32_t max_concurrent_streams_ = 0;
  // What the server still lets us send: the connection's window, and each
  // stream's window as the initial one plus its updates less what it sent.
  int64_t connection_window_ = 65535;
  int64_t initial_stream_window_ = 65535;
  std::unordered_map<uint32_t, int64_t> stream_credit_;
  std::unordered_set<uint32_t> reset_streams_;  // by the server
  std::thread reader_;  // last: starts once everything above exists
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_RAW_HTTP2_CLIENT_H_
