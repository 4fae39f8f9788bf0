// What the library's answer codes mean, in words: one table for the tests'
// failure messages and for the example program's error lines.
#ifndef VKIP_TESTSUPPORT_CODES_H
#define VKIP_TESTSUPPORT_CODES_H

#include <string>

namespace vkiptest {

// The meaning of a code ("a parameter is out of range" for -13); codes the
// library does not name give "an unknown code".
const char* CodeMeaning(int code);

// The code followed by its meaning: "-13 (a parameter is out of range)".
std::string DescribeCode(int code);

}  // namespace vkiptest

#endif  // VKIP_TESTSUPPORT_CODES_H
