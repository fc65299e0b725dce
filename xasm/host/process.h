// Starting programs with an argument vector (never through a shell).
#pragma once

#include <string>
#include <vector>

namespace vurn {

// Runs argv[0] (searched along PATH when it has no '/') with the given
// arguments, in `directory` when it is not empty, and waits for it.
// Returns the child's exit code, 128 + signal when it was killed, or -1
// when it could not be started.
int RunProgram(const std::vector<std::string>& argv, const std::string& directory = {});

}  // namespace vurn
