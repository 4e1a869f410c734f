#ifndef SIMULATOR_MD5_HEX_H_
#define SIMULATOR_MD5_HEX_H_

#include <string>
#include <string_view>

namespace simulator {

// MD5 of the bytes, as 32 lower-case hex digits (the form digest auth uses).
std::string md5_hex(std::string_view data);

}  // namespace simulator

#endif  // SIMULATOR_MD5_HEX_H_
