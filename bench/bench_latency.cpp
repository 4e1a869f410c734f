// Camera-command latency on one fake camera: pan alternating positive and
// negative (so every call reaches the camera) through oskven_server, against
// a direct set_ptz_ctrl through libvarnel and against the curl command-line
// tool with --digest. Run by hand, as root (the fake camera takes port 80 of
// 127.0.0.121):
//   build/bench/bench_latency [calls per kind, default 300]
#include <grpcpp/grpcpp.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fake_camera.h"
#include "process.h"
#include "varnel.h"
#include "xml_parser.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kCamera[] = "127.0.0.121";
constexpr int kServerPort = 31012;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 300;
  testsupport::FakeCamera camera(kCamera, "admin", "secret");
  testsupport::ChildProcess server({OSKVEN_SERVER_PATH, "-i", kCamera, "-p",
                                    std::to_string(kServerPort), "-u", "admin",
                                    "-k", "secret"});
  if (!server.wait_for_stdout("Server listening", std::chrono::seconds(20))) {
    std::fprintf(stderr, "server did not start\n");
    return 1;
  }
  std::vector<double> via_server, direct, via_curl;

  auto stub = bench::NewStub(kServerPort);
  for (int i = 0; i < calls + 1; ++i) {
    oskentry::MoveRequest move;
    move.set_direction(i % 2 ? oskentry::nega : oskentry::posi);
    grpc::ClientContext context;
    oskentry::OskCommonReply reply;
    const auto t0 = Clock::now();
    const grpc::Status status = stub->oskPan(&context, move, &reply);
    const auto t1 = Clock::now();
    if (!status.ok() || !reply.state()) {
      std::fprintf(stderr, "server call failed\n");
      return 1;
    }
    if (i > 0) via_server.push_back(Ms(t0, t1));  // the first sets things up
  }

  {
    Ptz::Varnel varnel(kCamera, "admin:secret");
    for (int i = 0; i < calls + 1; ++i) {
      const auto t0 = Clock::now();
      const int r = varnel.set_ptz_ctrl({i % 2 ? -60 : 60, 0, 0});
      const auto t1 = Clock::now();
      if (r != 0) {
        std::fprintf(stderr, "direct call failed: %d\n", r);
        return 1;
      }
      if (i > 0) direct.push_back(Ms(t0, t1));
    }
  }

  const std::string url = std::string("http://") + kCamera +
                          ":80/ISAPI/PTZCtrl/channels/1/continuous";
  for (int i = 0; i < calls / 3 + 1; ++i) {
    const std::string body = Utils::XmlParser::build_ptz_xml(
        "PTZData",
        {{"pan", i % 2 ? "-60" : "60"}, {"tilt", "0"}, {"zoom", "0"}});
    testsupport::ChildProcess curl(
        {"/usr/bin/curl", "-s", "-o", "/dev/null", "--digest", "-u",
         "admin:secret", "-X", "PUT", "-H", "Content-Type: application/xml",
         "--data-binary", body, url});
    const auto t0 = Clock::now();
    const auto status = curl.wait(std::chrono::seconds(10));
    const auto t1 = Clock::now();
    if (!status || !status->exited || status->code != 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    if (i > 0) via_curl.push_back(Ms(t0, t1));
  }

  const double s = bench::Median(via_server);
  const double d = bench::Median(direct);
  const double c = bench::Median(via_curl);
  std::printf("pan command latency, median of %zu / %zu / %zu calls\n",
              via_server.size(), direct.size(), via_curl.size());
  std::printf("  through oskven_server: %.3f ms\n", s);
  std::printf("  direct set_ptz_ctrl:   %.3f ms\n", d);
  std::printf("  curl --digest:         %.3f ms (process start included)\n", c);
  std::printf("  server/direct %s (server adds %.1f%%), curl/direct %s\n",
              bench::Ratio(s, d).c_str(), d > 0 ? (s / d - 1) * 100 : 0.0,
              bench::Ratio(c, d).c_str());
  server.send_signal(SIGTERM);
  server.wait(std::chrono::seconds(10));
  return 0;
}
