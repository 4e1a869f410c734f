#ifndef SIMULATOR_REQUEST_LINE_H_
#define SIMULATOR_REQUEST_LINE_H_

#include <string>

#include "fake_camera.h"

namespace simulator {

// One printable line for a request, without the line feed:
// "<method> <target> auth=yes|no body=<body>", with line feeds, carriage
// returns, tabs and backslashes in the body written as \n, \r, \t and \\,
// and other control bytes as \xHH.
std::string request_line(const RecordedRequest& request);

}  // namespace simulator

#endif  // SIMULATOR_REQUEST_LINE_H_
