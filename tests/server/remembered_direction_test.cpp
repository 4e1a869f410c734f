// Each axis remembers its own direction: a move on one axis neither hides
// nor is hidden by the same direction remembered for another.
#include <gtest/gtest.h>

#include <string>

#include "service_harness.h"

namespace {

using testsupport::CallResult;
using testsupport::IsMove;
using testsupport::ServiceHarness;
constexpr int kPosi = 2;

struct Axis {
  const char* method;
  int pan, tilt, zoom;  // the speeds its posi sends
};

const Axis kAxes[] = {
    {"oskPan", 60, 0, 0},
    {"oskTilt", 0, 60, 0},
    {"oskZoom", 0, 0, 60},
};

CallResult Posi(ServiceHarness& harness, const Axis& axis) {
  oskentry::MoveRequest request;
  request.set_direction(static_cast<oskentry::Direction>(kPosi));
  return harness.Move(axis.method, request);
}

TEST(RememberedDirectionTest, EveryPairOfAxesIsIndependent) {
  for (const Axis& first : kAxes) {
    for (const Axis& second : kAxes) {
      if (&first == &second) continue;
      SCOPED_TRACE(std::string(first.method) + " then " + second.method);
      ServiceHarness harness("127.0.0.165");
      EXPECT_TRUE(Posi(harness, first).state);
      EXPECT_TRUE(Posi(harness, second).state);
      // Both stay remembered, so repeats of either send nothing.
      EXPECT_FALSE(Posi(harness, first).state);
      EXPECT_FALSE(Posi(harness, second).state);
      const auto requests = harness.requests();
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_TRUE(IsMove(requests[0], first.pan, first.tilt, first.zoom));
      EXPECT_TRUE(IsMove(requests[1], second.pan, second.tilt, second.zoom));
    }
  }
}

}  // namespace
