/*
 * Speaks HTTP/2 to a local server by hand. Frames are built byte by byte, with literal
 * never-indexed HPACK headers, and written under write_mutex_. An optional reader thread splits
 * incoming bytes into frames and hands each to HandleFrame, which updates the shared window, reset
 * and settings state under mutex_ and wakes waiters through changed_. SendData waits on that state
 * before spending window. No function holds both mutexes at once, so the reader can answer
 * settings and pings while a sender waits. A failed setup or write leaves the client marked failed
 * for good.
 */
#include "raw_http2_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

namespace testsupport {
namespace {

// Frame type codes used here; HandleFrame reads and ignores any other type the server sends,
// including DATA and HEADERS.
constexpr uint8_t kData = 0x0;
constexpr uint8_t kHeaders = 0x1;
constexpr uint8_t kRstStream = 0x3;
constexpr uint8_t kSettings = 0x4;
constexpr uint8_t kPing = 0x6;
constexpr uint8_t kGoaway = 0x7;
constexpr uint8_t kWindowUpdate = 0x8;

// kAck and kEndStream share one bit value; which one applies depends on the frame type.
constexpr uint8_t kAck = 0x1;
constexpr uint8_t kEndStream = 0x1;
constexpr uint8_t kEndHeaders = 0x4;

// Setting identifiers, as they appear in the first two bytes of each six-byte SETTINGS entry.
constexpr uint16_t kSettingsInitialWindowSize = 0x4;
constexpr uint16_t kSettingsMaxConcurrentStreams = 0x3;
// The smallest maximum frame size a peer may announce.
constexpr size_t kMaxFramePayload = 16384;
// Stream identifiers are 31 bits wide; SendCalls stops before going past this.
constexpr uint32_t kMaxStreamId = 0x7fffffffu;

constexpr char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Big-endian 32-bit read; the caller makes sure four bytes exist at at. Casting each byte through
// uint8_t keeps a signed char from sign-extending.
uint32_t ReadUint32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3]));
}

void AppendUint32(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value >> 24));
  out.push_back(static_cast<char>(value >> 16));
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

// Nine-byte header: 24-bit payload length, type, flags, then the stream id with its reserved top
// bit cleared. Example: an empty SETTINGS frame on stream 0 is 00 00 00 04 00 00 00 00 00.
void AppendFrame(std::string& out, uint8_t type, uint8_t flags, uint32_t stream,
                 const std::string& payload) {
  const uint32_t length = static_cast<uint32_t>(payload.size());
  out.push_back(static_cast<char>(length >> 16));
  out.push_back(static_cast<char>(length >> 8));
  out.push_back(static_cast<char>(length));
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(flags));
  AppendUint32(out, stream & 0x7fffffffu);
  out += payload;
}

// An HPACK integer with a 7-bit prefix and the Huffman bit clear.
void AppendHpackLength(std::string& out, size_t value) {
  // Values below 127 fit in the prefix itself. Otherwise 127 fills the prefix and the rest follows
  // in base-128 groups, low group first, with the top bit marking that more follow. Example: 200
  // gives 0x7f then 73; 300 gives 0x7f, 173, 1.
  if (value < 127) {
    out.push_back(static_cast<char>(value));
    return;
  }
  out.push_back(static_cast<char>(127));
  value -= 127;
  while (value >= 128) {
    out.push_back(static_cast<char>(value % 128 + 128));
    value /= 128;
  }
  out.push_back(static_cast<char>(value));
}

// A literal header field, never indexed, so the server's table stays empty
// and every block stands on its own.
void AppendHeader(std::string& out, const std::string& name,
                  const std::string& value) {
  // 0x00 is the literal-without-indexing pattern with name index zero, so the name follows as a
  // string instead of a table reference.
  out.push_back(0x00);
  AppendHpackLength(out, name.size());
  out += name;
  AppendHpackLength(out, value.size());
  out += value;
}

// The pseudo-headers come before the regular fields, as HTTP/2 requires.
std::string CallHeaders(const std::string& path, const std::string& authority) {
  std::string block;
  AppendHeader(block, ":method", "POST");
  AppendHeader(block, ":scheme", "http");
  AppendHeader(block, ":path", path);
  AppendHeader(block, ":authority", authority);
  AppendHeader(block, "content-type", "application/grpc");
  AppendHeader(block, "te", "trailers");
  return block;
}

}  // namespace

RawHttp2Client::RawHttp2Client(int port, Reading reading)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
      authority_("127.0.0.1:" + std::to_string(port)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A server that stops reading fails the write instead of hanging the
  // test.
  const timeval send_timeout{30, 0};
  const int one = 1;
  // Never read, the smallest buffer fills with the first answers, so that
  // the server's send side is full early, not only once a buffer of the
  // kernel's default size is. Set before connecting: it sets the window.
  const int smallest = 1;
  if (!fd_.valid() ||
      (reading == Reading::kNever &&
       ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &smallest,
                    sizeof(smallest)) != 0) ||
      ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout,
                   sizeof(send_timeout)) != 0 ||
      ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) !=
          0 ||
      ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address),
                sizeof(address)) != 0) {
    // Setting both flags makes every later send return false at once, and makes WaitForEnd succeed
    // even though no reader thread runs.
    write_failed_ = true;
    ended_ = true;
    return;
  }
  // The preface and an empty SETTINGS frame go out in one write before the reader starts, so the
  // client's own settings come before any acknowledgement it sends.
  std::string start(kPreface);
  AppendFrame(start, kSettings, 0, 0, "");
  Write(start);
  if (reading == Reading::kAlways) {
    reader_ = std::thread(&RawHttp2Client::ReadLoop, this);
  }
}

RawHttp2Client::~RawHttp2Client() {
  // Shutting the socket down makes the reader's blocked recv return, so the join below cannot
  // hang.
  if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
}

uint32_t RawHttp2Client::OpenCall(const std::string& path) {
  const std::string block = CallHeaders(path, authority_);
  std::lock_guard<std::mutex> lock(write_mutex_);
  // Client-opened streams use odd ids: 1, 3, 5 and so on. The id is used up even when the write
  // fails.
  const uint32_t stream = next_stream_;
  std::string frame;
  AppendFrame(frame, kHeaders, kEndHeaders, stream, block);
  next_stream_ += 2;
  return Write(frame) ? stream : 0;
}

bool RawHttp2Client::SendData(uint32_t stream, const std::string& data,
                              bool end_stream, Clock::duration timeout) {
  // One deadline covers the whole send, not each chunk.
  const auto deadline = Clock::now() + timeout;
  size_t sent = 0;
  // Because this is a do-while, empty data still sends one empty DATA frame, carrying END_STREAM
  // when asked, once the windows are open.
  do {
    size_t chunk = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // A stream's window is the initial size plus its credit. WINDOW_UPDATE raises the credit and
      // each chunk lowers it, so a later change to the initial size moves every stream's window at
      // once.
      const auto open = [&] {
        return ended_ || reset_streams_.count(stream) != 0 ||
               (connection_window_ > 0 &&
                initial_stream_window_ + stream_credit_[stream] > 0);
      };
      if (!changed_.wait_until(lock, deadline, open) || ended_ ||
          reset_streams_.count(stream) != 0) {
        return false;
      }
      // Example: 40000 bytes with both windows at 65535 go out as 16384, 16384 and 7232. The
      // window is spent here under mutex_, before the write, so another sender cannot spend it
      // too.
      const int64_t window = std::min(
          connection_window_, initial_stream_window_ + stream_credit_[stream]);
      chunk = std::min(
          {data.size() - sent, kMaxFramePayload, static_cast<size_t>(window)});
      connection_window_ -= static_cast<int64_t>(chunk);
      stream_credit_[stream] -= static_cast<int64_t>(chunk);
    }
    const bool last = sent + chunk == data.size();
    std::string frame;
    AppendFrame(frame, kData, last && end_stream ? kEndStream : 0, stream,
                data.substr(sent, chunk));
    // mutex_ is already released at this point, so the reader keeps handling frames while this
    // write blocks.
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (!Write(frame)) return false;
    sent += chunk;
  } while (sent < data.size());
  return true;
}

bool RawHttp2Client::SendCalls(const std::string& path,
                               const std::string& message, int count) {
  const std::string block = CallHeaders(path, authority_);
  std::string data;
  // gRPC length-prefixed message: one flag byte, then a big-endian 32-bit length. A 3-byte message
  // becomes 00 00 00 00 03 followed by the message.
  data.push_back(0);  // not compressed
  AppendUint32(data, static_cast<uint32_t>(message.size()));
  data += message;
  std::lock_guard<std::mutex> lock(write_mutex_);
  std::string frames;
  for (int i = 0; i < count; ++i) {
    // Running out of ids mid-loop returns before anything is written, though next_stream_ has
    // already moved past the calls built so far.
    if (next_stream_ > kMaxStreamId) return false;
    AppendFrame(frames, kHeaders, kEndHeaders, next_stream_, block);
    AppendFrame(frames, kData, kEndStream, next_stream_, data);
    next_stream_ += 2;
  }
  // All calls go in a single write, so the server receives them back to back.
  return Write(frames);
}

void RawHttp2Client::Shutdown() {
  if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
}

bool RawHttp2Client::WaitForSettings(Clock::duration timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return settings_seen_; });
}

bool RawHttp2Client::WaitForEnd(Clock::duration timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ended_; });
}

bool RawHttp2Client::ended() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_;
}

uint32_t RawHttp2Client::max_concurrent_streams() {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_concurrent_streams_;
}

// Callers hold write_mutex_ (the constructor needs none: the reader has not
// started).
bool RawHttp2Client::Write(const std::string& bytes) {
  // Once a write has failed, later ones fail too, because a partial frame may already be on the
  // wire.
  if (write_failed_) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. The send timeout
    // set in the constructor also ends here as a negative return.
    const ssize_t n = ::send(fd_.get(), bytes.data() + done,
                             bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      write_failed_ = true;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void RawHttp2Client::ReadLoop() {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 means the server closed the connection or the socket was shut down; any other error also
    // ends the loop.
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t at = 0;
    // Complete frames are handled in order, and a partial one stays in buffer until more bytes
    // arrive. Example: a header starting 00 00 08 needs 17 bytes before the frame is handed on.
    while (buffer.size() - at >= 9) {
      const size_t length = static_cast<uint8_t>(buffer[at]) << 16 |
                            static_cast<uint8_t>(buffer[at + 1]) << 8 |
                            static_cast<uint8_t>(buffer[at + 2]);
      if (buffer.size() - at < 9 + length) break;
      HandleFrame(static_cast<uint8_t>(buffer[at + 3]),
                  static_cast<uint8_t>(buffer[at + 4]),
                  ReadUint32(buffer, at + 5) & 0x7fffffffu,
                  buffer.substr(at + 9, length));
      at += 9 + length;
    }
    // Consumed bytes are dropped once per read, after all complete frames were handled.
    buffer.erase(0, at);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

void RawHttp2Client::HandleFrame(uint8_t type, uint8_t flags, uint32_t stream,
                                 const std::string& payload) {
  std::string answer;
  bool settings = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the server's own SETTINGS are parsed and acknowledged; its acknowledgement of ours is
    // ignored.
    if (type == kSettings && (flags & kAck) == 0) {
      settings = true;
      // Entries are six bytes each, id then value. A trailing partial entry is skipped and unknown
      // ids are ignored.
      for (size_t at = 0; at + 6 <= payload.size(); at += 6) {
        const uint16_t id =
            static_cast<uint16_t>(static_cast<uint8_t>(payload[at]) << 8 |
                                  static_cast<uint8_t>(payload[at + 1]));
        const uint32_t value = ReadUint32(payload, at + 2);
        if (id == kSettingsInitialWindowSize) initial_stream_window_ = value;
        if (id == kSettingsMaxConcurrentStreams) {
          max_concurrent_streams_ = value;
        }
      }
      AppendFrame(answer, kSettings, kAck, 0, "");
    } else if (type == kPing && (flags & kAck) == 0) {
      AppendFrame(answer, kPing, kAck, 0, payload);
    } else if (type == kWindowUpdate && payload.size() == 4) {
      // The reserved top bit is masked off. Stream 0 updates the connection window; any other id
      // updates only that stream.
      const int64_t increment = ReadUint32(payload, 0) & 0x7fffffffu;
      if (stream == 0) {
        connection_window_ += increment;
      } else {
        stream_credit_[stream] += increment;
      }
    } else if (type == kRstStream) {
      // From here on, SendData on this stream returns false.
      reset_streams_.insert(stream);
    } else if (type == kGoaway) {
      // GOAWAY counts as the end even while the socket stays open.
      ended_ = true;
    }
  }
  // The answer is written only after mutex_ is released, so no thread waits for write_mutex_ while
  // holding mutex_.
  if (!answer.empty()) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    Write(answer);
  }
  // Seen only once acknowledged: the server holds a connection to its
  // stream limit only from the acknowledgement on, so streams opened
  // before it would not be bound.
  if (settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_seen_ = true;
  }
  // Waiters are woken after every frame, whatever changed, and each one rechecks its own
  // condition.
  changed_.notify_all();
}

}  // namespace testsupport
