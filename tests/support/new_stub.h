#ifndef TESTS_SUPPORT_NEW_STUB_H_
#define TESTS_SUPPORT_NEW_STUB_H_

#include <memory>

#include "oskven_entry.grpc.pb.h"

namespace testsupport {

// A stub on a connection of its own (its own subchannel pool) to
// 127.0.0.1:port, so that many clients are many connections.
std::unique_ptr<oskentry::OskvenEntry::Stub> NewStub(int port);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_NEW_STUB_H_
