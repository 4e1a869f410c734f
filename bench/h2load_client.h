#ifndef BENCH_H2LOAD_CLIENT_H_
#define BENCH_H2LOAD_CLIENT_H_

#include <optional>
#include <string>

namespace bench {

// Drives unary gRPC calls with h2load (Debian package nghttp2-client): raw
// HTTP/2 frames carrying one fixed, length-prefixed request, on many
// connections and several streams each. Unlike a grpc++ client thread,
// which sends one call at a time, it keeps the server busy, so that what
// the server costs per call shows. The request body lives in a temporary
// file for as long as the client does.
class H2LoadClient {
 public:
  static constexpr char kPath[] = "/usr/bin/h2load";

  // path: the method, e.g. "/oskentry.OskvenEntry/oskPan"; message: the
  // serialized request, sent as every call's only message.
  H2LoadClient(std::string path, const std::string& message, int connections,
               int streams);
  ~H2LoadClient();
  H2LoadClient(const H2LoadClient&) = delete;
  H2LoadClient& operator=(const H2LoadClient&) = delete;

  static bool Installed();

  // Completed calls per second to 127.0.0.1:port over `seconds`, after a
  // half-second warm-up; empty (with the reason on stderr) when h2load
  // failed or any call did not get a 2xx answer.
  std::optional<double> CallsPerSecond(int port, double seconds) const;

 private:
  std::string path_;
  std::string body_file_;
  int connections_;
  int streams_;
};

}  // namespace bench

#endif  // BENCH_H2LOAD_CLIENT_H_
