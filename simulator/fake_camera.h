#ifndef SIMULATOR_FAKE_CAMERA_H_
#define SIMULATOR_FAKE_CAMERA_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace simulator {

// One HTTP request as the fake camera received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // request target exactly as sent, query included
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
  bool authenticated = false;  // carried a valid digest response
  std::chrono::steady_clock::time_point received;

  // Path part of the target (before any '?').
  std::string path() const;
  // First header of that name (case-insensitive), or "" when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

// What the camera does with an authenticated request.
enum class Behaviour {
  kAnswer,  // send status and body
  kHang,    // read the request, never answer (until the client goes away)
  kClose,   // close the connection without answering (libcurl then sends
            // the request once more on a fresh connection, with credentials)
};

// How the camera asks for credentials.
enum class AuthScheme {
  kDigest,  // MD5 digest challenges (the default)
  kBasic,   // Basic only: a client that sends the password in clear
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/xml";
  Behaviour behaviour = Behaviour::kAnswer;
  std::chrono::milliseconds delay{0};  // before answering
  // Extra header lines of the answer, e.g. {"Location", "/elsewhere"}.
  std::vector<std::pair<std::string, std::string>> headers;
};

// A real HTTP/1.1 server on port 80 of a loopback address, with digest
// authentication (MD5, qop="auth"). Every request without valid credentials
// gets 401 with a challenge; authenticated ones get the scripted reply.
// Each answer goes out in one write with TCP_NODELAY set.
class FakeCamera {
 public:
  // Binds address:80 and starts serving; throws std::runtime_error when the
  // address cannot be bound.
  FakeCamera(std::string address, std::string user, std::string password);
  ~FakeCamera();
  FakeCamera(const FakeCamera&) = delete;
  FakeCamera& operator=(const FakeCamera&) = delete;

  const std::string& address() const { return address_; }

  // Reply for authenticated requests with this method and path (target
  // without its query). Without one, the defaults: a position document for
  // GET /ISAPI/PTZCtrl/channels/1/absoluteEx, else a ResponseStatus "OK".
  void set_reply(const std::string& method, const std::string& path,
                 Reply reply);
  // Reply for every authenticated request, ahead of the per-path ones;
  // std::nullopt removes it.
  void set_override(std::optional<Reply> reply);
  // Status and body of the 401 challenge answers (default: 401 and
  // unauthorized_body()).
  void set_unauthorized(int status, std::string body);
  // Scheme of the challenges and of the credentials accepted.
  void set_auth_scheme(AuthScheme scheme);
  // Forget scripted replies (back to the defaults).
  void reset_replies();

  // Everything received, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // Only the requests with valid credentials, in arrival order.
  std::vector<RecordedRequest> authenticated_requests() const;
  void clear_requests();
  // Waits until at least n authenticated requests have arrived.
  bool wait_for_authenticated(std::size_t n,
                              std::chrono::milliseconds timeout) const;

  // Largest number of authenticated requests in progress at once (from the
  // end of their reading to the end of their answer or hang).
  int max_in_flight() const;
  // Back to the number in flight right now.
  void reset_max_in_flight();
  // Authenticated requests in flight right now.
  int in_flight() const;
  // Waits until exactly n authenticated requests are in flight.
  bool wait_for_in_flight(int n, std::chrono::milliseconds timeout) const;

  // Called with every request once it is recorded, before it is answered,
  // on the connection's thread; calls never overlap. nullptr removes it.
  void set_observer(std::function<void(const RecordedRequest&)> observer);

  static std::string ok_body();  // ResponseStatus with statusString OK
  // A plausible PTZAbsoluteEx document: elevation 12.3, azimuth 45.6,
  // absoluteZoom 7.5, focus 12000, focalLen 80, horizontalSpeed 1.5,
  // verticalSpeed 2.5.
  static std::string position_body();
  // ResponseStatus "Invalid Operation" / notAuthenticated (parses as XML).
  static std::string unauthorized_body();

  struct Impl;  // the server itself

 private:
  std::string address_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace simulator

#endif  // SIMULATOR_FAKE_CAMERA_H_
