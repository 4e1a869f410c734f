#include "server_process.h"

namespace testsupport {

// Tests compare this with the server's output byte for byte, so kServerPath in the first line must
// be the path the server was started with.
std::string Usage() {
  return "[Info] Usage: " + kServerPath +
         " -i <camera_ip> -p <port> -u <user> -k <password>\n"
         "Option:\n"
         "  -h, --help        help information\n"
         "  -i, --ip          ip of ptz camera\n"
         "  -p, --port        grpc server port\n"
         "  -u, --user        username of ptz camera\n"
         "  -k, --password    password of ptz camera\n"
         "\n";
}

std::string StartLines(int port) {
  return "[Info] Version 0.1.5\n[Info] Server init successfully.\n[Info] "
         "Server listening on 0.0.0.0:" +
         std::to_string(port) + "\n";
}

std::unique_ptr<testsupport::ChildProcess> StartServer(
    const std::vector<std::string>& args, std::vector<std::string> extra_env,
    ChildProcess::Outputs outputs) {
  std::vector<std::string> argv{kServerPath};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<testsupport::ChildProcess>(
      std::move(argv), std::move(extra_env), outputs);
}

std::unique_ptr<oskentry::OskvenEntry::Stub> StubFor(int port) {
  return oskentry::OskvenEntry::NewStub(grpc::CreateChannel(
      "127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
}

// Deadlines are generous: a server that stopped accepting never answers,
// while a sanitized one on a busy machine may take seconds.
bool PanAnswered(oskentry::OskvenEntry::Stub& stub, int direction,
                 bool* state) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() +
                       std::chrono::seconds(30));
  oskentry::MoveRequest request;
  request.set_direction(static_cast<oskentry::Direction>(direction));
  oskentry::OskCommonReply reply;
  const bool ok = stub.oskPan(&context, request, &reply).ok();
  // state is written even when the call failed; reply then still holds its default, false.
  if (state != nullptr) *state = reply.state();
  return ok;
}

bool Serving(oskentry::OskvenEntry::Stub& stub) {
  grpc::ClientContext context;
  // With wait_for_ready the call rides out refused connections while the server is still starting,
  // up to the deadline. FocusAnswered leaves it off, so it fails as soon as the server stops
  // taking connections.
  context.set_wait_for_ready(true);
  context.set_deadline(std::chrono::system_clock::now() +
                       std::chrono::seconds(30));
  oskentry::SintRequest request;
  oskentry::OskCommonReply reply;
  return stub.oskFocus(&context, request, &reply).ok();
}

bool FocusAnswered(oskentry::OskvenEntry::Stub& stub) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() +
                       std::chrono::seconds(30));
  oskentry::SintRequest request;
  oskentry::OskCommonReply reply;
  return stub.oskFocus(&context, request, &reply).ok();
}

}  // namespace testsupport
