#ifndef TESTS_SUPPORT_MD5_HEX_H_
#define TESTS_SUPPORT_MD5_HEX_H_

#include <string>
#include <string_view>

namespace testsupport {

// MD5 of the bytes, as 32 lower-case hex digits (the form digest auth uses).
std::string md5_hex(std::string_view data);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_MD5_HEX_H_
