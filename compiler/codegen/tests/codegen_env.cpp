// The code generator runs inside a compile: assertions are reported as
// errors that abort the compile instead of ending the process.
#include <gtest/gtest.h>

#include "driver/messages.h"

namespace {

class CompilingEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { orvpc::compiling_flag = true; }
  void TearDown() override {
    orvpc::free_loose_messages();
    orvpc::compiling_flag = false;
  }
};

const ::testing::Environment* const compiling_environment =
    ::testing::AddGlobalTestEnvironment(new CompilingEnvironment);

}  // namespace
