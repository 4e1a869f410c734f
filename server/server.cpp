#include <getopt.h>
#include <grpcpp/grpcpp.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "oskven_server.h"
#include "port_text.h"
#include "server_limits.h"
#include "shutdown_signals.h"
#include "varnel.h"

namespace {

const char kUsage[] =
    "[Info] Usage: %s -i <camera_ip> -p <port> -u <user> -k <password>\n"
    "Option:\n"
    "  -h, --help        help information\n"
    "  -i, --ip          ip of ptz camera\n"
    "  -p, --port        grpc server port\n"
    "  -u, --user        username of ptz camera\n"
    "  -k, --password    password of ptz camera\n"
    "\n";

int Usage(const char* program) {
  std::printf(kUsage, program);
  return 1;
}

// Takes the password out of the argument vector so that the process list no
// longer shows it.
std::string TakeSecret(char* text) {
  std::string secret(text);
  std::memset(text, 'x', secret.size());
  return secret;
}

// A service starts with a soft limit of 1024 descriptors; gRPC stops
// accepting for good on the first refused accept, and the camera calls need
// descriptors of their own. The hard limit is what the system allows.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur >= limit.rlim_max) {
    return;
  }
  limit.rlim_cur = limit.rlim_max;
  // Failing leaves the soft limit as it was, which still works.
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int RunServer(const char* ip, int port, const char* user,
              const char* password) {
  RaiseDescriptorLimit();
  std::printf("[Info] Version %s\n", "0.1.5");
  std::string server_address = "0.0.0.0:" + std::to_string(port);
  Ptz::Varnel camera(ip, std::string(user) + ":" + password);
  std::printf("[Info] Server init successfully.\n");

  OskvenServer service(&camera);
  {
    grpc::ServerBuilder builder;
    builder.AddListeningPort(server_address, grpc::InsecureServerCredentials());
    builder.RegisterService(&service);
    // A port in use must be refused rather than shared with another server.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    // Silent and long-idle connections give their descriptors back.
    builder.AddChannelArgument(GRPC_ARG_SERVER_HANDSHAKE_TIMEOUT_MS,
                               kHandshakeTimeoutMs);
    builder.AddChannelArgument(GRPC_ARG_MAX_CONNECTION_IDLE_MS,
                               kMaxConnectionIdleMs);
    grpc::ResourceQuota quota("oskven_server");
    quota.SetMaxThreads(kMaxServerThreads);
    builder.SetResourceQuota(quota);
    std::unique_ptr<grpc::Server> server(builder.BuildAndStart());
    if (!server) {
      std::fprintf(stderr, "[Error] Fail to start grpc server on %s.\n",
                   server_address.c_str());
      return 1;
    }
    std::printf("[Info] Server listening on %s\n", server_address.c_str());

    ShutdownOnSignal shutdown(server.get(), &service);
    server->Wait();
  }
  service.Shutdown();
  return 0;
}

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Before any thread exists, so that only the shutdown waiter sees them.
  BlockShutdownSignals();

  static const struct option long_options[] = {
      {"ip", required_argument, nullptr, 'i'},
      {"port", required_argument, nullptr, 'p'},
      {"user", required_argument, nullptr, 'u'},
      {"password", required_argument, nullptr, 'k'},
      {nullptr, 0, nullptr, 0},
  };

  const char* ip = nullptr;
  const char* port_text = nullptr;
  const char* user = nullptr;
  std::optional<std::string> password;
  int option;
  while ((option = getopt_long(argc, argv, "i:p:u:k:", long_options,
                               nullptr)) != -1) {
    switch (option) {
      case 'i':
        ip = optarg;
        break;
      case 'p':
        port_text = optarg;
        break;
      case 'u':
        user = optarg;
        break;
      case 'k':
        password = TakeSecret(optarg);
        break;
      default:
        return Usage(argv[0]);
    }
  }

  std::optional<int> port;
  if (port_text != nullptr) {
    port = ParsePort(port_text);
    if (!port) {
      std::fprintf(stderr,
                   "[Error] Invalid port \"%s\": expected a whole number "
                   "from 1 to 65535.\n",
                   port_text);
      return Usage(argv[0]);
    }
  }
  if (ip == nullptr || !port || user == nullptr || !password) {
    return Usage(argv[0]);
  }
  return RunServer(ip, *port, user, password->c_str());
}
