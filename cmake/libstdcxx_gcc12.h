// Forced into every translation unit by GCC 12: its -O3 inlining reports
// -Wrestrict, -Warray-bounds and -Wstringop-overread at lines of libstdc++'s
// own string and vector code (string concatenation, vector insert and compare)
// that cannot be reached with the sizes it assumes, a known false positive of
// that release. The headers are read once here with those warnings off, so the
// suppression covers only their lines; our code keeps every warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#include <algorithm>
#include <map>
#include <string>
#include <vector>
#pragma GCC diagnostic pop
