// The frame of a vurn fuzz target: fixtures z80.cmd and the target's own
// files in /ro, the archive of the built program for the ROM members.
#pragma once
#include "harness.h"
#include "vurn_run.h"

namespace fuzz {

inline Target VurnTarget(std::vector<Fixture> extra) {
  Target t;
  t.fixtures = {{"z80.cmd", PROJECT_ROOT_DIR "/xasm/isa/z80.cmd"}};
  t.fixtures.insert(t.fixtures.end(), extra.begin(), extra.end());
  t.before_sandbox = ScanVurnArchive;
  return t;
}

}  // namespace fuzz
