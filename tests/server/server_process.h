#ifndef TESTS_SERVER_SERVER_PROCESS_H_
#define TESTS_SERVER_SERVER_PROCESS_H_

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "oskven_entry.grpc.pb.h"
#include "process.h"

namespace testsupport {

// Path of the oskven_server binary under test.
inline const std::string kServerPath = OSKVEN_SERVER_PATH;

std::string Usage();

std::string StartLines(int port);

// oskven_server run with these arguments (after the program path).
std::unique_ptr<testsupport::ChildProcess> StartServer(
    const std::vector<std::string>& args,
    std::vector<std::string> extra_env = {},
    ChildProcess::Outputs outputs = ChildProcess::Outputs());

// A stub on 127.0.0.1:port.
std::unique_ptr<oskentry::OskvenEntry::Stub> StubFor(int port);

// True once the server answers, within 30 s; for a server whose start-up
// lines cannot be read.
bool Serving(oskentry::OskvenEntry::Stub& stub);

// One oskFocus (no camera call, no re-arm); true when answered OK.
bool FocusAnswered(oskentry::OskvenEntry::Stub& stub);

// One oskPan with a deadline; true when it was answered with status OK.
bool PanAnswered(oskentry::OskvenEntry::Stub& stub, int direction,
                 bool* state = nullptr);

}  // namespace testsupport

#endif  // TESTS_SERVER_SERVER_PROCESS_H_
