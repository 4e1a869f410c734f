/*
 * Writes one gRPC-framed request into a temporary file at construction and runs h2load on that
 * file for each CallsPerSecond call, reading the figures from h2load's summary text. The
 * destructor removes the file, and a failed write removes it at once. A rate is returned only when
 * h2load exited with 0 and every done request got a 2xx answer.
 */
#include "h2load_client.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "process.h"

namespace bench {

namespace {

// gRPC's message framing: an uncompressed flag, the length (4 bytes, big
// endian), the message.
std::string Framed(const std::string& message) {
  // The five header bytes start as zeros: byte 0 stays 0 (uncompressed) and bytes 1-4 receive the
  // length. A 3-byte message, for example, gets the header 00 00 00 00 03.
  std::string framed(5, '\0');
  const auto size = static_cast<unsigned long>(message.size());
  for (int i = 0; i < 4; ++i) {
    framed[4 - i] = static_cast<char>((size >> (8 * i)) & 0xff);
  }
  return framed + message;
}

// The number after `label` in h2load's summary, e.g. "succeeded" in
// "requests: 9 total, 9 started, 9 done, 9 succeeded, 0 failed, ...".
std::optional<double> NumberBefore(const std::string& text,
                                   const std::string& label) {
  // Finds the label after a space, then moves back to the space before it, so that strtod reads
  // the number that comes just before the label; for " done," in "9 done," it reads 9.
  const std::size_t at = text.find(" " + label);
  if (at == std::string::npos) return std::nullopt;
  std::size_t start = text.rfind(' ', at - 1);
  start = start == std::string::npos ? 0 : start + 1;
  return std::strtod(text.c_str() + start, nullptr);
}

}  // namespace

H2LoadClient::H2LoadClient(std::string path, const std::string& message,
                           int connections, int streams)
    : path_(std::move(path)), connections_(connections), streams_(streams) {
  // mkstemp replaces the XXXXXX in `name` and creates the file, so body_file_ keeps the real path.
  char name[] = "/tmp/h2load_body_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("cannot create the request file");
  body_file_ = name;
  const std::string framed = Framed(message);
  const bool written = write(fd, framed.data(), framed.size()) ==
                       static_cast<ssize_t>(framed.size());
  close(fd);
  if (!written) {
    unlink(body_file_.c_str());
    throw std::runtime_error("cannot write the request file");
  }
}

H2LoadClient::~H2LoadClient() { unlink(body_file_.c_str()); }

bool H2LoadClient::Installed() { return access(kPath, X_OK) == 0; }

std::optional<double> H2LoadClient::CallsPerSecond(int port,
                                                   double seconds) const {
  // Three seconds become "3000ms" for h2load's -D option.
  const long ms = static_cast<long>(seconds * 1000);
  const std::string duration = std::to_string(ms) + "ms";
  testsupport::ChildProcess h2load(
      {kPath, "-c", std::to_string(connections_), "-m",
       std::to_string(streams_), "-D", duration, "--warm-up-time", "500ms",
       "-H", "content-type: application/grpc", "-H", "te: trailers", "-d",
       body_file_, "http://127.0.0.1:" + std::to_string(port) + path_});
  // Allows the measured period plus 30 s for the warm-up, start-up and exit.
  const auto status = h2load.wait(
      std::chrono::milliseconds(static_cast<long>(seconds * 1000) + 30000));
  const std::string out = h2load.stdout_text();
  if (!status || !status->exited || status->code != 0) {
    std::fprintf(stderr, "h2load failed\n%s%s", out.c_str(),
                 h2load.stderr_text().c_str());
    return std::nullopt;
  }
  // "finished in 3.50s, 46880.67 req/s, 1.77MB/s"; with -D the rate counts
  // the measured period only.
  const auto rate = NumberBefore(out, "req/s");
  const auto done = NumberBefore(out, "done,");
  const auto answered = NumberBefore(out, "2xx,");
  // Any missing figure, zero done requests, or a count of 2xx answers that differs from the done
  // count means the rate cannot be trusted.
  if (!rate || !done || !answered || *done <= 0 || *answered != *done) {
    std::fprintf(stderr, "h2load: calls without a 2xx answer\n%s", out.c_str());
    return std::nullopt;
  }
  return rate;
}

}  // namespace bench
