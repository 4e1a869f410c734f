// Kept in a program of its own: the client's connection is process-wide, so
// "before init" only holds in a process that never called it.
#include <gtest/gtest.h>

#include "client.h"
#include "loopback_server.h"
#include "output_capture.h"
#include "recording_service.h"

namespace {

using MORVATH::PTZ::PtzControlClient;

TEST(ClientBeforeInit, EveryOperationFailsSilentlyAndSendsNothing) {
  testsupport::RecordingService service;
  testsupport::LoopbackServer server(&service, "127.0.0.1:48057");
  PtzControlClient control;
  testsupport::OutputCapture output;
  EXPECT_FALSE(control.control_pan(MORVATH::PTZ::POSITIVE));
  EXPECT_FALSE(control.control_tilt(MORVATH::PTZ::NEGATIVE));
  EXPECT_FALSE(control.control_zoom(MORVATH::PTZ::STOP));
  EXPECT_FALSE(control.control_light(true));
  EXPECT_FALSE(control.reset());
  EXPECT_EQ(output.err(), "");
  EXPECT_EQ(output.out(), "");
  EXPECT_TRUE(service.calls().empty());
}

}  // namespace
