// OMF object: the input is X.OBJ, named by {$L} in a program whose external
// routines and variables it binds, which is then linked.
#include "orvpc_run.h"

namespace {

const char kProgram[] =
    "program P;\n"
    "{$L X.OBJ}\n"
    "var Counter: Integer;\n"
    "procedure Touch; external;\n"
    "function Compute(A: Integer): Integer; external;\n"
    "begin\n"
    "  Touch;\n"
    "  Counter := Compute(Counter);\n"
    "end.\n";

}  // namespace

int main(int argc, char** argv) {
  fuzz::Target t = fuzz::OrvpcTarget();
  t.run = [](const uint8_t* data, size_t size) {
    fuzz::WriteFile("X.OBJ", data, size);
    fuzz::WriteFile("FUZZIN.PAS", kProgram);
    return fuzz::RunOrvpc({"FUZZIN.PAS"});
  };
  return fuzz::Main(argc, argv, t);
}
