#include <fcntl.h>
#include <getopt.h>
#include <grpcpp/grpcpp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "oskven_server.h"
#include "output_relay.h"
#include "server_limits.h"
#include "suspender.h"
#include "varnel.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kAnswerGrace{500};
// From the signal to the exit: the camera exchange in progress (5 s at
// most), the final stop (5 s at most), output still waiting (1 s at most).
constexpr std::chrono::seconds kShutdownBound{11};

// The signals that end the server (SIGHUP: a closed terminal or a dropped
// SSH session), and SIGTSTP (Ctrl-Z), which suspends it. One that was
// ignored when the server started (nohup, `cmd &` in a script) stays
// ignored, as for any Unix program.
sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGTSTP}) {
    struct sigaction action {};
    if (sigaction(s, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) {
      sigaddset(&set, s);
    }
  }
  return set;
}

// The signals that end the server.
sigset_t ShutdownSignals() {
  sigset_t set = HandledSignals();
  sigdelset(&set, SIGTSTP);
  return set;
}

// Waits for a signal that ends the server and returns when it came. The
// signal is left pending, so that a suspension about to begin sees it and
// gives way (Suspender).
Clock::time_point WaitForShutdownSignal() {
  const sigset_t set = ShutdownSignals();
  const int pending = signalfd(-1, &set, SFD_CLOEXEC);
  if (pending < 0) {
    // Taken, then: a suspension in the same instant may still go first.
    int signal_number = 0;
    while (sigwait(&set, &signal_number) != 0) {
    }
    return Clock::now();
  }
  pollfd p{pending, POLLIN, 0};
  while (poll(&p, 1, -1) <= 0) {
  }
  close(pending);
  return Clock::now();
}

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
  // First, before any thread exists: from here on no stalled or vanished
  // reader of stdout or stderr holds up a camera call, and what is written
  // gets out however the process ends.
  OutputRelay output;
  if (!output.error().empty()) {
    // Without it, output could hold up a stop: better not to run at all.
    std::fprintf(stderr, "[Error] Fail to start the output relay: %s.\n",
                 output.error().c_str());
    return 1;
  }
  RaiseDescriptorLimit();
  std::printf("[Info] Version %s\n", "0.1.5");
  std::string server_address = "0.0.0.0:" + std::to_string(port);
  Ptz::Varnel camera(ip, std::string(user) + ":" + password);
  std::printf("[Info] Server init successfully.\n");

  OskvenServer service(&camera);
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

  // gRPC's shutdown runs beside the final stop, which must not wait for it:
  // a client that never reads its answers can hold it up for far longer.
  // Its thread starts now, so that the shutdown never depends on getting
  // one.
  std::promise<void> shutdown_begun;
  std::promise<void> rpc_ended;
  std::future<void> rpc_shutdown = rpc_ended.get_future();
  std::thread rpc_stopper(
      [&server, &rpc_ended, begun = shutdown_begun.get_future()] {
        begun.wait();
        // Calls in flight may still answer until the grace ends; then gRPC
        // cancels what is left and drops its connections.
        server->Shutdown(std::chrono::system_clock::now() + kAnswerGrace);
        rpc_ended.set_value();
      });

  // Where SIGTSTP was ignored at start, Ctrl-Z does nothing.
  const sigset_t handled = HandledSignals();
  std::optional<Suspender> suspender;
  if (sigismember(&handled, SIGTSTP)) {
    suspender.emplace(service, ShutdownSignals());
  }
  const Clock::time_point exit_by = WaitForShutdownSignal() + kShutdownBound;
  // First, so that calls queued for the camera end at once instead of
  // sending commands nobody waits for.
  service.BeginShutdown();
  shutdown_begun.set_value();
  service.Shutdown();
  if (rpc_shutdown.wait_until(exit_by - OutputRelay::kDrain) !=
      std::future_status::ready) {
    // The camera has had its stop; gRPC may take as long as it likes, the
    // process ends within its bound all the same.
    output.Finish(exit_by);
    std::_Exit(0);
  }
  rpc_stopper.join();
  server.reset();
  output.Finish(std::min(Clock::now() + OutputRelay::kDrain, exit_by));
  return 0;
}

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  KeepStandardDescriptorsOpen();
  // Output whose reader has gone, or a file past its size limit, must not
  // end the server with the camera moving: such writes fail instead. Nor
  // may a terminal with `stty tostop` stop a server in the background at
  // its first line.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGTTOU, SIG_IGN);
  // Before any thread exists, so that every thread inherits the mask and
  // only the main thread's wait sees them.
  const sigset_t handled = HandledSignals();
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);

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
