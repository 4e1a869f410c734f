#ifndef TESTS_SUPPORT_CASE_NAME_H_
#define TESTS_SUPPORT_CASE_NAME_H_

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// Names each case of a parameterised table after its row's `name`, so that
// ctest and --gtest_filter show "GetInfoAnswers/Activated", not ".../0".
// Each row type also gets a PrintTo printing that name, so that a failure
// names its row instead of dumping its bytes.
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_CASE_NAME_H_
