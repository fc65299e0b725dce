// Resource file: the input is X.RES, named by {$R} in a program that is
// linked for Win32 and for OS/2.
#include "orvpc_run.h"

namespace {

const char kProgram[] =
    "program P;\n"
    "{$R X.RES}\n"
    "begin\n"
    "end.\n";

}  // namespace

int main(int argc, char** argv) {
  fuzz::Target t = fuzz::OrvpcTarget();
  t.run = [](const uint8_t* data, size_t size) {
    fuzz::WriteFile("X.RES", data, size);
    fuzz::WriteFile("FUZZIN.PAS", kProgram);
    fuzz::RunOrvpcInChild({"-T:WIN32:GUI", "FUZZIN.PAS"});
    return fuzz::RunOrvpcInChild({"-B", "-T:OS2:PM", "FUZZIN.PAS"});
  };
  return fuzz::Main(argc, argv, t);
}
