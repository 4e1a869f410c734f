/*
 * Runs OskvenServer inside the test process on a real gRPC server, with a Ptz::Varnel aimed at a
 * fake camera, and matchers for the requests the camera recorded. The constructor builds the fake
 * camera, then the Varnel with "user:password", then the service holding the Varnel's raw pointer,
 * then the server and a stub on its port. The destructor frees them in reverse order. Every RPC
 * helper goes through Call, which sets the optional deadline and packs the status and the reply's
 * state.
 */
#include "service_harness.h"

#include <stdexcept>
#include <utility>

namespace testsupport {

simulator::Reply CameraAnswer(std::string body) {
  simulator::Reply reply;
  reply.body = std::move(body);
  return reply;
}

// MoveLines(60, 0, 0) gives "\t<pan>60</pan>\n\t<tilt>0</tilt>\n\t<zoom>0</zoom>\n", so all three
// lines must appear together and in this order.
std::string MoveLines(int pan, int tilt, int zoom) {
  return "\t<pan>" + std::to_string(pan) + "</pan>\n\t<tilt>" +
         std::to_string(tilt) + "</tilt>\n\t<zoom>" + std::to_string(zoom) +
         "</zoom>\n";
}

bool IsMove(const simulator::RecordedRequest& request, int pan, int tilt,
            int zoom) {
  // Method and target must match exactly, and the body must contain the speed block; IsMove(r, 0,
  // 0, 0) matches a stop.
  return request.method == "PUT" &&
         request.target == "/ISAPI/PTZCtrl/channels/1/continuous?type=<type>" &&
         request.body.find(MoveLines(pan, tilt, zoom)) != std::string::npos;
}

bool IsLight(const simulator::RecordedRequest& request, bool on) {
  return request.method == "PUT" &&
         request.target == "/ISAPI/PTZCtrl/channels/1/auxcontrols/1" &&
         request.body.find(
             std::string("\t<id>1</id>\n\t<status>") + (on ? "on" : "off") +
             "</status>\n\t<type>LIGHT</type>\n") != std::string::npos;
}

ServiceHarness::ServiceHarness(const std::string& camera_address,
                               bool with_camera) {
  // Without the fake camera nothing listens at camera_address.
  if (with_camera) {
    fake_camera_ = std::make_unique<simulator::FakeCamera>(camera_address,
                                                           kUser, kPassword);
  }
  varnel_ = std::make_unique<Ptz::Varnel>(camera_address,
                                          std::string(kUser) + ":" + kPassword);
  service_ = std::make_unique<OskvenServer>(varnel_.get());
  grpc::ServerBuilder builder;
  // Port 0 lets the kernel choose; BuildAndStart writes the chosen port here, so a port still 0
  // means no listening socket was bound.
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(),
                           &port);
  builder.RegisterService(service_.get());
  server_ = builder.BuildAndStart();
  if (!server_ || port == 0) throw std::runtime_error("no gRPC server");
  stub_ = oskentry::OskvenEntry::NewStub(grpc::CreateChannel(
      "127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
}

// Shutdown comes first so that no handler is still running when the service and the Varnel are
// freed. The service goes before the Varnel, whose pointer it holds.
ServiceHarness::~ServiceHarness() {
  server_->Shutdown();
  server_.reset();
  service_.reset();
  varnel_.reset();
  fake_camera_.reset();
}

void ServiceHarness::StopServing() { server_->Shutdown(); }

std::vector<simulator::RecordedRequest> ServiceHarness::requests() const {
  return fake_camera_->authenticated_requests();
}

namespace {

// state is read from reply even when the call fails, and is then false.
template <typename Request, typename Method>
CallResult Call(Method method, const Request& request,
                ServiceHarness::Timeout timeout = std::nullopt) {
  grpc::ClientContext context;
  // With no timeout the context has no deadline, so the call waits as long as the server takes.
  if (timeout)
    context.set_deadline(std::chrono::system_clock::now() + *timeout);
  oskentry::OskCommonReply reply;
  CallResult result;
  result.status = method(&context, request, &reply);
  result.state = reply.state();
  return result;
}

}  // namespace

CallResult ServiceHarness::Move(const std::string& method,
                                const oskentry::MoveRequest& r,
                                Timeout timeout) {
  auto* stub = stub_.get();
  // Any name other than "oskPan" or "oskTilt" falls through to oskZoom.
  if (method == "oskPan") {
    return Call([stub](auto* c, const auto& q,
                       auto* a) { return stub->oskPan(c, q, a); },
                r, timeout);
  }
  if (method == "oskTilt") {
    return Call([stub](auto* c, const auto& q,
                       auto* a) { return stub->oskTilt(c, q, a); },
                r, timeout);
  }
  return Call([stub](auto* c, const auto& q,
                     auto* a) { return stub->oskZoom(c, q, a); },
              r, timeout);
}

CallResult ServiceHarness::Pan(int direction, Timeout timeout) {
  oskentry::MoveRequest r;
  r.set_direction(static_cast<oskentry::Direction>(direction));
  return Move("oskPan", r, timeout);
}

CallResult ServiceHarness::Tilt(int direction, Timeout timeout) {
  oskentry::MoveRequest r;
  r.set_direction(static_cast<oskentry::Direction>(direction));
  return Move("oskTilt", r, timeout);
}

CallResult ServiceHarness::Zoom(int direction, Timeout timeout) {
  oskentry::MoveRequest r;
  r.set_direction(static_cast<oskentry::Direction>(direction));
  return Move("oskZoom", r, timeout);
}

// Focus has no timeout parameter, so it always waits for its answer.
CallResult ServiceHarness::Focus(long multi) {
  oskentry::SintRequest r;
  r.set_multi(multi);
  auto* stub = stub_.get();
  return Call([stub](auto* c, const auto& q,
                     auto* a) { return stub->oskFocus(c, q, a); },
              r);
}

CallResult ServiceHarness::Light(bool on, Timeout timeout) {
  oskentry::BoolRequest r;
  r.set_state(on);
  auto* stub = stub_.get();
  return Call([stub](auto* c, const auto& q,
                     auto* a) { return stub->oskLight(c, q, a); },
              r, timeout);
}

CallResult ServiceHarness::Reset(Timeout timeout) {
  oskentry::OskNullRequest r;
  auto* stub = stub_.get();
  return Call([stub](auto* c, const auto& q,
                     auto* a) { return stub->oskReset(c, q, a); },
              r, timeout);
}

}  // namespace testsupport
