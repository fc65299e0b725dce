// Runs the compiler inside the sandbox, as `orvpc ARGS...` with SYSTEM.PAS,
// its unit file and the stub programs in /ro (the compiler's own directory).
#pragma once
#include <string>
#include <vector>

#include "harness.h"

namespace fuzz {

// The frame of an orvpc fuzz target: SYSTEM.PAS, the three stubs and the
// target's own files in /ro; SYSTEM.PAS is compiled there once (in a child
// process) before inputs are read.
Target OrvpcTarget(std::vector<Fixture> extra = {});
// run_driver with argv[0] = "/ro/orvpc"; returns its exit code.
int RunOrvpc(std::vector<std::string> args);
// RunOrvpc in a child process; a child that died of a signal makes this
// process die of the same signal, so the fuzzer sees it.
int RunOrvpcInChild(std::vector<std::string> args);

}  // namespace fuzz
