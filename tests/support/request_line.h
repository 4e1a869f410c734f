#ifndef TESTS_SUPPORT_REQUEST_LINE_H_
#define TESTS_SUPPORT_REQUEST_LINE_H_

#include <string>

#include "fake_camera.h"

namespace testsupport {

// One printable line for a request, without the line feed:
// "<method> <target> auth=yes|no body=<body>", with line feeds, carriage
// returns, tabs and backslashes in the body written as \n, \r, \t and \\,
// and other control bytes as \xHH.
std::string request_line(const RecordedRequest& request);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_REQUEST_LINE_H_
