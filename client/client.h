#ifndef CLIENT_CLIENT_H_
#define CLIENT_CLIENT_H_

#include <grpcpp/channel.h>

#include <cstdint>
#include <memory>
#include <string>

#include "oskven_entry.grpc.pb.h"

namespace MORVATH {
namespace PTZ {

// Same values as the protocol's direction; other values pass through as they
// are, so the server sees exactly what the caller asked for.
enum Direction : int32_t {
  NEGATIVE = 0,
  STOP = 1,
  POSITIVE = 2,
};

// One stub on one channel; every method is one blocking call. A call that
// fails prints "<code>: <message>" on stdout and returns false.
class PtzControlGrpcClient {
 public:
  explicit PtzControlGrpcClient(std::shared_ptr<grpc::Channel> channel);

  bool oskPan(oskentry::Direction direction);
  bool oskTilt(oskentry::Direction direction);
  bool oskZoom(oskentry::Direction direction);
  bool oskLight(bool state);
  bool oskReset(bool dummy);

 private:
  std::unique_ptr<oskentry::OskvenEntry::Stub> stub_;
};

// Stateless front: every object works on the one connection of the process,
// set up by init. Before init every operation returns false and sends
// nothing. Not safe to call from several threads.
class PtzControlClient {
 public:
  bool init(const std::string& host, uint16_t port);
  bool control_pan(Direction direction);
  bool control_tilt(Direction direction);
  bool control_zoom(Direction direction);
  bool control_light(bool on);
  bool reset();
};

}  // namespace PTZ
}  // namespace MORVATH

#endif  // CLIENT_CLIENT_H_
