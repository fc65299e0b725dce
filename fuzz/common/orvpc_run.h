// Runs the compiler inside the sandbox, as `orvpc ARGS...` with SYSTEM.PAS,
// its unit file and the stub programs in /ro (the compiler's own directory).
#pragma once
#include <string>
#include <vector>

#include "harness.h"

namespace fuzz {

// SYSTEM.PAS and the three stubs.
std::vector<Fixture> OrvpcFixtures();
// Compiles SYSTEM.PAS into /ro once (in a child process).
void PrepareOrvpc();
// run_driver with argv[0] = "/ro/orvpc"; returns its exit code.
int RunOrvpc(std::vector<std::string> args);
// RunOrvpc in a child process; a child that died of a signal makes this
// process die of the same signal, so the fuzzer sees it.
int RunOrvpcInChild(std::vector<std::string> args);

}  // namespace fuzz
