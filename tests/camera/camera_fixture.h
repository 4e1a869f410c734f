/*
 * Pairs a FakeCamera with a Varnel aimed at the same address and account, so a test can drive the
 * Varnel and read back what the camera received. answer() and close_without_answer() build the
 * replies a test installs on the camera.
 */
#ifndef TESTS_CAMERA_CAMERA_FIXTURE_H_
#define TESTS_CAMERA_CAMERA_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_camera.h"
#include "varnel.h"

namespace testsupport {

constexpr char kUser[] = "admin";
constexpr char kPassword[] = "secret";
// Must stay kUser, a colon and kPassword, or the Varnel's digest answer no longer matches the
// camera's account.
constexpr char kCredentials[] = "admin:secret";
constexpr char kXmlContentType[] = "application/xml; charset=\"UTF-8\"";

// A fake camera on port 80 of `address` and a camera object aimed at it.
class CameraFixture {
 public:
  explicit CameraFixture(const std::string& address)
      : camera(address, kUser, kPassword), varnel(address, kCredentials) {}

  // The one authenticated request the operation made.
  simulator::RecordedRequest only_request() const {
    const std::vector<simulator::RecordedRequest> requests =
        camera.authenticated_requests();
    EXPECT_EQ(requests.size(), 1u);
    // EXPECT_EQ records a failure but lets the test go on, so an empty list gives a default
    // request instead of reading past the end.
    return requests.empty() ? simulator::RecordedRequest{} : requests[0];
  }

  simulator::FakeCamera camera;
  Ptz::Varnel varnel;
};

inline simulator::Reply answer(std::string body, int status = 200) {
  simulator::Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

inline simulator::Reply close_without_answer() {
  simulator::Reply reply;
  reply.behaviour = simulator::Behaviour::kClose;
  return reply;
}

}  // namespace testsupport

#endif  // TESTS_CAMERA_CAMERA_FIXTURE_H_
