// The whole road: oskven_demo -> oskven_server -> camera library -> a fake
// camera on 127.0.0.90:80.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "exit_code.h"
#include "fake_camera.h"
#include "process.h"

namespace {

using testsupport::ChildProcess;
using namespace std::chrono_literals;

// The same address and credentials go to the fake camera and to the server's -i, -u and -k
// options, so the camera sees authenticated requests.
const char kAddress[] = "127.0.0.90";
const char kUser[] = "admin";
const char kPassword[] = "r0ad-test";
const char kPath[] = "/ISAPI/PTZCtrl/channels/1";

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// "<method> <target>", then the body's children as sent (the declaration
// and the root's start tag, whose namespace is the library's own, are
// checked apart).
std::string Describe(const simulator::RecordedRequest& request) {
  std::string text = request.method + " " + request.target;
  if (request.body.empty()) return text;
  // The body's first line must be the declaration and its second the root's start tag. Whatever
  // follows the second newline is the list of children.
  const size_t first = request.body.find('\n');
  const size_t second = request.body.find('\n', first + 1);
  if (first == std::string::npos || second == std::string::npos) {
    return text + " malformed body: " + request.body;
  }
  const std::string declaration = request.body.substr(0, first);
  const std::string root = request.body.substr(first + 1, second - first - 1);
  // 16 is the length of "\" version=\"2.0\">", the required end of the start tag.
  if (declaration != kDeclaration ||
      root.find(" xmlns=\"") == std::string::npos || root.size() < 16 ||
      root.compare(root.size() - 16, 16, "\" version=\"2.0\">") != 0) {
    return text + " unexpected head: " + declaration + " | " + root;
  }
  // Only the root's name, up to the first space, is kept, so the namespace value never enters the
  // comparison. For example, "<PTZData xmlns=...>" becomes "<PTZData".
  return text + " " + root.substr(0, root.find(' ')) + "\n" +
         request.body.substr(second + 1);
}

TEST(EndToEnd, DemoOptionsReachTheCameraInOrder) {
  simulator::FakeCamera camera(kAddress, kUser, kPassword);
  simulator::Reply position;
  position.body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<PTZAbsoluteEx><elevation>12.5</elevation><azimuth>100.25</azimuth>"
      "<absoluteZoom>3.5</absoluteZoom><focus>123</focus>"
      "<focalLen>456</focalLen><horizontalSpeed>7</horizontalSpeed>"
      "<verticalSpeed>8</verticalSpeed></PTZAbsoluteEx>\n";
  // The reset reads this position back: the write that follows carries its azimuth 100.25,
  // elevation 12.5, focal length 456 and speeds 7 and 8. Zoom is set to 1 and focus to 29000.
  camera.set_reply("GET", std::string(kPath) + "/absoluteEx", position);

  ChildProcess server({OSKVEN_SERVER_PATH, "-i", kAddress, "-p", "48057", "-u",
                       kUser, "-k", kPassword});
  // The demo must not start before the server listens; otherwise its calls would fail with
  // UNAVAILABLE.
  ASSERT_TRUE(
      server.wait_for_stdout("[Info] Server listening on 0.0.0.0:48057\n", 30s))
      << server.stdout_text() << server.stderr_text();

  ChildProcess demo({OSKVEN_DEMO_PATH, "-p", "1", "-p", "0", "-l", "1", "-r"});
  EXPECT_EQ(testsupport::ExitCode(demo), 0);
  EXPECT_EQ(demo.stdout_text(), "");
  EXPECT_EQ(demo.stderr_text(), "");

  // The light call re-arms the watchdog, so one auto-stop follows 2 to 3 s
  // later: after the zoom reset's two exchanges, and before or after the
  // home-position request that ends the 2 s pause (the demo may be gone by
  // then).
  const std::string auto_stop_line =
      "[Info] No new command in 3s, auto stop.\n";
  // Seven requests: pan, stop, light, the reset's read and write, the auto-stop, and the home
  // position, with the last two in either order.
  ASSERT_TRUE(camera.wait_for_authenticated(7, 30s));
  ASSERT_TRUE(server.wait_for_stdout(auto_stop_line, 30s))
      << server.stdout_text();

  const std::string continuous =
      std::string("PUT ") + kPath + "/continuous?type=<type> <PTZData\n";
  // "-p 1" reaches the camera as pan 60, and "-p 0" as all zeros.
  const std::string pan =
      continuous +
      "\t<pan>60</pan>\n\t<tilt>0</tilt>\n\t<zoom>0</zoom>\n</PTZData>\n";
  const std::string stop =
      continuous +
      "\t<pan>0</pan>\n\t<tilt>0</tilt>\n\t<zoom>0</zoom>\n</PTZData>\n";
  const std::string light = std::string("PUT ") + kPath +
                            "/auxcontrols/1 <PTZAux\n\t<id>1</id>\n"
                            "\t<status>on</status>\n\t<type>LIGHT</type>\n"
                            "</PTZAux>\n";
  const std::string read = std::string("GET ") + kPath + "/absoluteEx";
  const std::string write =
      std::string("PUT ") + kPath +
      "/absoluteEx <PtzAbsoluteEx\n"
      "\t<absoluteZoom>1.000000</absoluteZoom>\n"
      "\t<azimuth>100.250000</azimuth>\n\t<elevation>12.500000</elevation>\n"
      "\t<focalLen>456</focalLen>\n\t<focus>29000</focus>\n"
      "\t<horizontalSpeed>7.000000</horizontalSpeed>\n"
      "\t<verticalSpeed>8.000000</verticalSpeed>\n"
      "\t<zoomType>absoluteZoom</zoomType>\n</PtzAbsoluteEx>\n";
  const std::string home = std::string("PUT ") + kPath + "/homeposition/goto";

  std::vector<std::string> got;
  for (const auto& request : camera.authenticated_requests()) {
    got.push_back(Describe(request));
  }
  const std::vector<std::string> stop_first = {pan,   stop, light, read,
                                               write, stop, home};
  const std::vector<std::string> home_first = {pan,   stop, light, read,
                                               write, home, stop};
  // Both orders are accepted because the auto-stop may land before or after the home-position
  // request.
  EXPECT_TRUE(got == stop_first || got == home_first)
      << testing::PrintToString(got);

  const std::string head =
      "[Info] Version 0.1.5\n"
      "[Info] Server init successfully.\n"
      "[Info] Server listening on 0.0.0.0:48057\n"
      "[Info] oskPan: direction clockwise.\n"
      "[Info] oskPan: direction stop.\n"
      "[Info] oskLight: light on.\n";
  const std::string reset_line = "[Info] oskReset: reset ptz.\n";
  // The reset line is waited for because it may be logged after the auto-stop line. Only then is
  // the whole log compared.
  ASSERT_TRUE(server.wait_for_stdout(reset_line, 30s)) << server.stdout_text();
  const std::string log = server.stdout_text();
  EXPECT_TRUE(log == head + reset_line + auto_stop_line ||
              log == head + auto_stop_line + reset_line)
      << log;
  EXPECT_EQ(server.stderr_text(), "");
}

}  // namespace
