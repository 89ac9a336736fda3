// The header check's self-test (tests/support/header_check_self_test.cmake): a header that uses
// std::vector without including <vector>, which the check must refuse.
#ifndef TESTS_SUPPORT_HEADER_CHECK_LACKS_AN_INCLUDE_H
#define TESTS_SUPPORT_HEADER_CHECK_LACKS_AN_INCLUDE_H

struct LacksAnInclude
{
  std::vector<int> values;
};

#endif
