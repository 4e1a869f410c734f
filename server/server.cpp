#include <fcntl.h>
#include <getopt.h>
#include <grpcpp/grpcpp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "oskven_server.h"
#include "output_relay.h"
#include "server_limits.h"
#include "varnel.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kAnswerGrace{500};
// From the signal to the exit: the camera exchange in progress (5 s at
// most), the final stop (5 s at most), the rest.
constexpr std::chrono::seconds kShutdownBound{11};
// What output still waits at the exit gets this long, within the bound.
constexpr std::chrono::seconds kExitDrain{1};

sigset_t ShutdownSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // A closed terminal or a dropped SSH session ends the server as SIGTERM
  // does: with the final stop.
  sigaddset(&set, SIGHUP);
  return set;
}

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread. Call before any
// thread starts so that every later thread inherits the mask and only the
// waiter below ever sees them.
void BlockShutdownSignals() {
  const sigset_t set = ShutdownSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Waits on its own thread for one of them, then stops the service
// from sending anything more to the camera and shuts the server down. Only
// the first signal counts; later ones stay blocked and change nothing.
class ShutdownOnSignal {
 public:
  ShutdownOnSignal(grpc::Server* server, OskvenServer* service)
      : server_(server),
        service_(service),
        waiter_(&ShutdownOnSignal::Run, this) {}

  ~ShutdownOnSignal() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!signalled_) {
        // The server ended some other way: wake the waiter without letting
        // it touch the server again.
        abandoned_ = true;
        pthread_kill(waiter_.native_handle(), SIGTERM);
      }
    }
    waiter_.join();
  }

  ShutdownOnSignal(const ShutdownOnSignal&) = delete;
  ShutdownOnSignal& operator=(const ShutdownOnSignal&) = delete;

  // When the process must have ended, if a signal came.
  std::optional<Clock::time_point> ExitDeadline() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!signalled_) return std::nullopt;
    return signalled_at_ + kShutdownBound;
  }

 private:
  void Run() {
    const sigset_t set = ShutdownSignals();
    int signal_number = 0;
    while (sigwait(&set, &signal_number) != 0) {
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      signalled_ = true;
      signalled_at_ = Clock::now();
      if (abandoned_) return;
    }
    // First, so that calls queued for the camera end at once instead of
    // sending commands nobody waits for; only the exchange in progress runs
    // on, within its own time limit.
    service_->BeginShutdown();
    // A call in flight may still answer until the deadline; after it gRPC
    // cancels what is left and drops idle client connections, which would
    // otherwise hold the shutdown up for as long as the clients keep them
    // open.
    server_->Shutdown(std::chrono::system_clock::now() + kAnswerGrace);
  }

  grpc::Server* server_;
  OskvenServer* service_;
  std::mutex mutex_;
  bool signalled_ = false;
  Clock::time_point signalled_at_;
  bool abandoned_ = false;
  std::thread waiter_;  // last: starts once everything above exists
};

// A closed stdin, stdout or stderr would be the next descriptor opened: log
// lines would go into a camera or client connection.
void KeepStandardDescriptorsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null_fd >= 0 && null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
      }
    }
  }
}

// The port of a whole decimal text from 1 to 65535, or nothing: no sign,
// white space or trailing characters.
std::optional<int> ParsePort(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    value = value * 10 + (*p - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value < 1) return std::nullopt;
  return static_cast<int>(value);
}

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
  // First, so that it outlives everything that prints: from here on no
  // stalled or vanished reader of stdout or stderr holds up a camera call.
  OutputRelay output;
  std::optional<Clock::time_point> exit_by;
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
    // Streams a connection may hold open, and memory for all of them.
    builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS,
                               kMaxConcurrentStreams);
    grpc::ResourceQuota quota("oskven_server");
    quota.SetMaxThreads(kMaxServerThreads);
    quota.Resize(kMaxServerMemoryBytes);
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
    exit_by = shutdown.ExitDeadline();
  }
  service.Shutdown();
  auto drain_until = Clock::now() + kExitDrain;
  if (exit_by) drain_until = std::min(drain_until, *exit_by);
  output.Finish(drain_until);
  return 0;
}

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  KeepStandardDescriptorsOpen();
  // Output whose reader has gone must not end the server with the camera
  // moving: such writes fail with EPIPE instead. Nor may a terminal with
  // `stty tostop` stop a server in the background at its first line.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGTTOU, SIG_IGN);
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
