/*
 * A scriptable HTTP/1.1 camera used in tests. One accept thread hands each connection to a thread
 * of its own. That thread reads pipelined requests in serve and passes each one to handle. handle
 * checks Basic or digest credentials, records the request, and answers, hangs or closes as the
 * picked Reply says. Shared state sits in Impl under mutex, and each change is announced on
 * changed so that the wait_for_* calls wake up. A wake pipe written once by the destructor makes
 * every wait and pause give up. The destructor then shuts down the sockets and joins every thread.
 */
#include "fake_camera.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <list>
#include <random>
#include <stdexcept>
#include <system_error>

#include "digest_auth.h"
#include "http_request_head.h"
#include "unique_fd.h"

namespace simulator {
namespace {

// serve gives up once the buffer holds more than this without a blank line. A head may therefore
// reach this size plus one read chunk.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Bodies declared larger than this get 413 and the connection closes.
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
constexpr char kRealm[] = "PTZ Camera";
constexpr char kPositionPath[] = "/ISAPI/PTZCtrl/channels/1/absoluteEx";

// Draws 32 hex digits, each taken as device() % 16.
std::string random_nonce() {
  std::random_device device;
  static const char kHex[] = "0123456789abcdef";
  std::string nonce;
  for (int i = 0; i < 32; ++i) nonce.push_back(kHex[device() % 16]);
  return nonce;
}

// Standard base64 with '=' padding. For example, "ab" packs to 0x616200, whose 6-bit groups 24,
// 22, 8, 0 give "YWI" plus one '='.
std::string base64(const std::string& in) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    unsigned bits = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) bits |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) bits |= static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(bits >> 18) & 63];
    out += kAlphabet[(bits >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(bits >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[bits & 63] : '=';
  }
  return out;
}

// Any code not listed gets the phrase "Status".
const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 413:
      return "Payload Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Writes Content-Length even for an empty body, which lets keep-alive clients find the end of each
// answer. Extra headers keep the given order.
std::string format_answer(
    int status, const std::string& content_type,
    const std::vector<std::pair<std::string, std::string>>& headers,
    const std::string& body, bool close) {
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " +
                       reason_phrase(status) + "\r\n";
  if (!content_type.empty()) answer += "Content-Type: " + content_type + "\r\n";
  for (const auto& [name, value] : headers) {
    answer += name + ": " + value + "\r\n";
  }
  answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (close) answer += "Connection: close\r\n";
  answer += "\r\n";
  answer += body;
  return answer;
}

// One send() for the whole answer in the normal case; loops only if the
// kernel takes part of it.
bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE.
    ssize_t n =
        ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A return of zero or any error other than EINTR ends the send as a failure.
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Without a '?', find gives npos and the whole target is returned.
std::string RecordedRequest::path() const {
  return target.substr(0, target.find('?'));
}

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignore_case(key, name)) return value;
  }
  return "";
}

bool RecordedRequest::has_header(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&name](const auto& h) {
    return equals_ignore_case(h.first, name);
  });
}

struct FakeCamera::Impl {
  Impl(const std::string& address, std::string user, std::string password);
  ~Impl();

  struct Connection {
    // Read and written only under connections_mutex, together with fd.
    int fd = -1;  // guarded by connections_mutex; -1 once closed
    bool done = false;
    std::thread thread;
  };

  void accept_loop();
  void reap_finished();
  void finish(Connection* connection);
  void serve(int fd);
  bool handle(int fd, HttpRequestHead head, std::string body);
  Reply pick_reply(const RecordedRequest& request) const;  // mutex held
  void end_flight_locked();
  void end_flight();
  void notify_observer(const RecordedRequest& request);

  bool wait_readable(int fd) const;
  bool read_more(int fd, std::string& buffer) const;
  bool pause(std::chrono::milliseconds delay) const;
  void hang(int fd) const;

  const std::string basic_authorization;  // "Basic " + base64(user:password)
  DigestAuth auth;
  UniqueFd wake_read;
  UniqueFd wake_write;
  UniqueFd listener;

  // Guards everything from records through max_in_flight. changed is notified after each change
  // that a waiter may need.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<RecordedRequest> records;
  std::map<std::pair<std::string, std::string>, Reply> replies;
  std::optional<Reply> override_reply;
  AuthScheme scheme = AuthScheme::kDigest;
  int unauthorized_status = 401;
  std::string unauthorized_text = FakeCamera::unauthorized_body();
  // Counts authenticated requests from their recording until their answer, hang or close ends.
  int in_flight = 0;
  int max_in_flight = 0;

  std::mutex observer_mutex;
  // Guarded by observer_mutex only, so an observer may call FakeCamera methods that take mutex.
  std::function<void(const RecordedRequest&)> observer;

  std::mutex connections_mutex;
  std::list<std::unique_ptr<Connection>> connections;
  std::thread accept_thread;  // last: started once everything else exists
};

FakeCamera::Impl::Impl(const std::string& address, std::string user,
                       std::string password)
    : basic_authorization("Basic " + base64(user + ":" + password)),
      auth(kRealm, random_nonce(), std::move(user), std::move(password)) {
  // The wake pipe exists before the accept thread starts, because wait_readable polls it.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("fake camera: pipe: " +
                             std::string(std::strerror(errno)));
  }
  wake_read = UniqueFd(pipe_fds[0]);
  wake_write = UniqueFd(pipe_fds[1]);

  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(80);
  if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
    throw std::runtime_error("fake camera: not an IPv4 address: " + address);
  }
  listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) {
    throw std::runtime_error("fake camera: socket: " +
                             std::string(std::strerror(errno)));
  }
  // SO_REUSEADDR lets a new camera bind the same address while connections of an earlier one
  // linger in TIME_WAIT.
  int one = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&where),
             sizeof where) != 0 ||
      ::listen(listener.get(), 128) != 0) {
    throw std::runtime_error("fake camera: cannot listen on " + address +
                             ":80: " + std::strerror(errno));
  }
  accept_thread = std::thread([this] { accept_loop(); });
}

FakeCamera::Impl::~Impl() {
  // One byte makes the pipe readable for good, which stops the accept loop, every read wait and
  // every pause.
  const char wake = 'x';
  while (::write(wake_write.get(), &wake, 1) < 0 && errno == EINTR) {
  }
  // The accept thread is joined first. After that, nothing adds to or reaps the connections list,
  // so the loop below reads it without the lock.
  accept_thread.join();
  {
    // Unblocks a send() stuck on a peer that does not read.
    std::lock_guard<std::mutex> lock(connections_mutex);
    for (auto& connection : connections) {
      if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
    }
  }
  for (auto& connection : connections) connection->thread.join();
}

// The wake pipe is written once, never read, so it stays readable for every
// waiter after the camera starts stopping.
bool FakeCamera::Impl::wait_readable(int fd) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
  for (;;) {
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // The wake is checked before the socket, so stopping wins even when data is waiting.
    if (ready < 0 || fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

// Appends exactly one recv worth of bytes. It returns false on end of stream, on an error, or once
// the camera is stopping.
bool FakeCamera::Impl::read_more(int fd, std::string& buffer) const {
  char chunk[16 * 1024];
  for (;;) {
    if (!wait_readable(fd)) return false;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

bool FakeCamera::Impl::pause(std::chrono::milliseconds delay) const {
  const auto deadline = std::chrono::steady_clock::now() + delay;
  pollfd wake{wake_read.get(), POLLIN, 0};
  for (;;) {
    // Rounding up keeps a remainder such as 0.4 ms from becoming a 0 ms poll that would spin until
    // the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    // A timeout returns 0, and the loop recomputes the time left. Only the wake pipe can make poll
    // return true here.
    if (::poll(&wake, 1, static_cast<int>(left.count())) > 0) return false;
  }
}

// Discards whatever the peer sends until it closes, an error occurs or the camera stops.
void FakeCamera::Impl::hang(int fd) const {
  char chunk[4096];
  while (wait_readable(fd)) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n == 0) return;
    if (n < 0 && errno != EINTR && errno != EAGAIN) return;
  }
}

void FakeCamera::Impl::accept_loop() {
  while (wait_readable(listener.get())) {
    int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped, and the loop waits again.
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Joins finished threads before each new connection is added, so the list only grows with live
    // connections.
    reap_finished();
    // The lock is held across the thread start. finish takes the same lock, so it cannot run
    // before the Connection is in the list.
    std::lock_guard<std::mutex> lock(connections_mutex);
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    Connection* raw = connection.get();
    try {
      // raw stays valid, because a Connection is destroyed only after its thread is joined, either
      // in reap_finished or in the destructor.
      raw->thread = std::thread([this, raw, fd] {
        serve(fd);
        finish(raw);
      });
    } catch (const std::system_error&) {
      ::close(fd);
      continue;
    }
    connections.push_back(std::move(connection));
  }
}

void FakeCamera::Impl::reap_finished() {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> lock(connections_mutex);
    for (auto it = connections.begin(); it != connections.end();) {
      auto next = std::next(it);
      // splice moves the node without copying, so next must be taken before it.
      if ((*it)->done) finished.splice(finished.end(), connections, it);
      it = next;
    }
  }
  // These threads have already set done in finish, so the joins return quickly and run without the
  // lock.
  for (auto& connection : finished) connection->thread.join();
}

// Closing and marking -1 under the lock means the destructor never shuts down a number that was
// closed and perhaps reused.
void FakeCamera::Impl::finish(Connection* connection) {
  std::lock_guard<std::mutex> lock(connections_mutex);
  ::close(connection->fd);
  connection->fd = -1;
  connection->done = true;
}

void FakeCamera::Impl::serve(int fd) {
  std::string buffer;
  for (;;) {
    std::size_t head_end;
    // Bytes left over after one request stay in buffer, so pipelined requests are served in order.
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHeadBytes || !read_more(fd, buffer)) return;
    }
    auto head =
        parse_request_head(std::string_view(buffer).substr(0, head_end));
    // Drops the head and its blank line (4 bytes), leaving any body bytes at the front.
    buffer.erase(0, head_end + 4);
    if (!head) {
      send_all(fd, format_answer(400, "", {}, "", true));
      return;
    }
    // When content_length() gives no value, or more than kMaxBodyBytes, the answer is 413 and the
    // connection closes.
    auto length = head->content_length();
    if (!length || *length > kMaxBodyBytes) {
      send_all(fd, format_answer(413, "", {}, "", true));
      return;
    }
    if (head->chunked()) {
      send_all(fd, format_answer(501, "", {}, "", true));
      return;
    }
    // 100 Continue is sent only when the client asked for it and the body is not already buffered.
    if (buffer.size() < *length && head->expects_continue() &&
        !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
      return;
    }
    while (buffer.size() < *length) {
      if (!read_more(fd, buffer)) return;
    }
    std::string body = buffer.substr(0, *length);
    buffer.erase(0, *length);
    if (!handle(fd, std::move(*head), std::move(body))) return;
  }
}

// Returns whether the connection should go on to its next request.
bool FakeCamera::Impl::handle(int fd, HttpRequestHead head, std::string body) {
  RecordedRequest request;
  request.received = std::chrono::steady_clock::now();
  const std::string* authorization = head.find("Authorization");
  // The scheme is read once, so the credential check and the challenge agree even if
  // set_auth_scheme runs meanwhile.
  AuthScheme scheme_now;
  {
    std::lock_guard<std::mutex> lock(mutex);
    scheme_now = scheme;
  }
  // Basic credentials must equal the whole expected header value. Digest ones go through
  // DigestAuth::verify with this method and target.
  request.authenticated =
      authorization != nullptr &&
      (scheme_now == AuthScheme::kBasic
           ? *authorization == basic_authorization
           : auth.verify(*authorization, head.method, head.target));
  request.method = std::move(head.method);
  request.target = std::move(head.target);
  request.body = std::move(body);
  // Read from head before its headers are moved into request.
  const bool keep_alive = head.keep_alive();
  request.headers = std::move(head.headers);

  Reply reply;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Every request is recorded, authenticated or not, but only authenticated ones count as in
    // flight.
    records.push_back(request);
    if (request.authenticated) {
      ++in_flight;
      max_in_flight = std::max(max_in_flight, in_flight);
      reply = pick_reply(request);
    } else {
      reply.status = unauthorized_status;
      reply.body = unauthorized_text;
      reply.headers = {{"WWW-Authenticate",
                        scheme_now == AuthScheme::kBasic
                            ? std::string("Basic realm=\"") + kRealm + "\""
                            : auth.challenge()}};
    }
  }
  // Waiters are notified after the lock is released, and the observer runs before any answer or
  // delay.
  changed.notify_all();
  notify_observer(request);

  if (!request.authenticated) {
    // Challenges go out at once, without delay or behaviour. The connection continues only if the
    // send worked and the client keeps alive.
    return send_all(fd,
                    format_answer(reply.status, reply.content_type,
                                  reply.headers, reply.body, !keep_alive)) &&
           keep_alive;
  }
  switch (reply.behaviour) {
    case Behaviour::kAnswer: {
      // A pause cut short by shutdown ends the flight and closes the connection without an answer.
      if (!pause(reply.delay)) {
        end_flight();
        return false;
      }
      const std::string answer =
          format_answer(reply.status, reply.content_type, reply.headers,
                        reply.body, !keep_alive);
      bool sent;
      {
        // Written and counted down under one lock, so a client that reacts
        // to this answer can never be counted as overlapping it.
        std::lock_guard<std::mutex> lock(mutex);
        sent = send_all(fd, answer);
        end_flight_locked();
      }
      changed.notify_all();
      return sent && keep_alive;
    }
    case Behaviour::kHang:
      hang(fd);
      end_flight();
      return false;
    case Behaviour::kClose: {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ::shutdown(fd, SHUT_RDWR);
        end_flight_locked();
      }
      changed.notify_all();
      return false;
    }
  }
  // Reached only by a Behaviour value outside the three handled cases.
  end_flight();
  return false;
}

// An override wins over a per-method-and-path reply, which wins over the defaults. For example,
// GET /ISAPI/PTZCtrl/channels/1/absoluteEx?x=1 matches by path and gets position_body().
Reply FakeCamera::Impl::pick_reply(const RecordedRequest& request) const {
  if (override_reply) return *override_reply;
  auto it = replies.find({request.method, request.path()});
  if (it != replies.end()) return it->second;
  Reply reply;
  reply.body = request.method == "GET" && request.path() == kPositionPath
                   ? FakeCamera::position_body()
                   : FakeCamera::ok_body();
  return reply;
}

// The caller holds mutex and notifies changed after releasing it.
void FakeCamera::Impl::end_flight_locked() { --in_flight; }

void FakeCamera::Impl::end_flight() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    end_flight_locked();
  }
  changed.notify_all();
}

void FakeCamera::Impl::notify_observer(const RecordedRequest& request) {
  std::lock_guard<std::mutex> lock(observer_mutex);
  if (observer) observer(request);
}

// address_ is declared before impl_, so it is initialised first and its reference to Impl is
// already valid.
FakeCamera::FakeCamera(std::string address, std::string user,
                       std::string password)
    : address_(std::move(address)),
      impl_(std::make_unique<Impl>(address_, std::move(user),
                                   std::move(password))) {}

// Defined here, where Impl is complete. Destroying Impl stops and joins every thread.
FakeCamera::~FakeCamera() = default;

void FakeCamera::set_reply(const std::string& method, const std::string& path,
                           Reply reply) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->replies[{method, path}] = std::move(reply);
}

void FakeCamera::set_override(std::optional<Reply> reply) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->override_reply = std::move(reply);
}

void FakeCamera::set_unauthorized(int status, std::string body) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->unauthorized_status = status;
  impl_->unauthorized_text = std::move(body);
}

void FakeCamera::set_auth_scheme(AuthScheme scheme) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->scheme = scheme;
}

void FakeCamera::reset_replies() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->replies.clear();
  impl_->override_reply.reset();
}

std::vector<RecordedRequest> FakeCamera::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->records;
}

std::vector<RecordedRequest> FakeCamera::authenticated_requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  std::copy_if(impl_->records.begin(), impl_->records.end(),
               std::back_inserter(out),
               [](const RecordedRequest& r) { return r.authenticated; });
  return out;
}

void FakeCamera::clear_requests() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->records.clear();
}

bool FakeCamera::wait_for_authenticated(
    std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  // Returns false on timeout. The count is over records, so clear_requests lowers it.
  return impl_->changed.wait_for(lock, timeout, [this, n] {
    return static_cast<std::size_t>(std::count_if(
               impl_->records.begin(), impl_->records.end(),
               [](const RecordedRequest& r) { return r.authenticated; })) >= n;
  });
}

int FakeCamera::max_in_flight() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->max_in_flight;
}

void FakeCamera::reset_max_in_flight() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Starts from the requests already in flight, so they still count toward the new maximum.
  impl_->max_in_flight = impl_->in_flight;
}

int FakeCamera::in_flight() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->in_flight;
}

bool FakeCamera::wait_for_in_flight(int n,
                                    std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  // Waits for exact equality, so a count that passes n between notifications can be missed.
  return impl_->changed.wait_for(lock, timeout,
                                 [this, n] { return impl_->in_flight == n; });
}

void FakeCamera::set_observer(
    std::function<void(const RecordedRequest&)> observer) {
  // Holding observer_mutex here waits for any running call, and it keeps calls from overlapping.
  std::lock_guard<std::mutex> lock(impl_->observer_mutex);
  impl_->observer = std::move(observer);
}

std::string FakeCamera::ok_body() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<ResponseStatus version=\"2.0\" "
         "xmlns=\"http://www.isapi.org/ver20/XMLSchema\">\n"
         "<requestURL>/ISAPI/PTZCtrl/channels/1</requestURL>\n"
         "<statusCode>1</statusCode>\n"
         "<statusString>OK</statusString>\n"
         "<subStatusCode>ok</subStatusCode>\n"
         "</ResponseStatus>\n";
}

std::string FakeCamera::position_body() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<PTZAbsoluteEx version=\"2.0\" "
         "xmlns=\"http://www.isapi.org/ver20/XMLSchema\">\n"
         "<elevation>12.3</elevation>\n"
         "<azimuth>45.6</azimuth>\n"
         "<absoluteZoom>7.5</absoluteZoom>\n"
         "<focus>12000</focus>\n"
         "<focalLen>80</focalLen>\n"
         "<horizontalSpeed>1.5</horizontalSpeed>\n"
         "<verticalSpeed>2.5</verticalSpeed>\n"
         "</PTZAbsoluteEx>\n";
}

std::string FakeCamera::unauthorized_body() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<ResponseStatus version=\"2.0\" "
         "xmlns=\"http://www.isapi.org/ver20/XMLSchema\">\n"
         "<requestURL></requestURL>\n"
         "<statusCode>4</statusCode>\n"
         "<statusString>Invalid Operation</statusString>\n"
         "<subStatusCode>notAuthenticated</subStatusCode>\n"
         "</ResponseStatus>\n";
}

}  // namespace simulator
