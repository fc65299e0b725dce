// Stub file: the input is the MS-DOS stub STUB.EXE (-STUB:), put in front of
// a program linked for Win32, OS/2 and the MS-DOS extender.
#include "orvpc_run.h"

namespace {

const char kProgram[] =
    "program P;\n"
    "begin\n"
    "end.\n";

}  // namespace

int main(int argc, char** argv) {
  fuzz::Target t = fuzz::OrvpcTarget();
  t.run = [](const uint8_t* data, size_t size) {
    fuzz::WriteFile("STUB.EXE", data, size);
    fuzz::WriteFile("FUZZIN.PAS", kProgram);
    fuzz::RunOrvpcInChild({"-STUB:STUB.EXE", "FUZZIN.PAS"});
    fuzz::RunOrvpcInChild({"-B", "-STUB:STUB.EXE", "-T:OS2", "FUZZIN.PAS"});
    return fuzz::RunOrvpcInChild({"-B", "-STUB:STUB.EXE", "-T:DOS", "FUZZIN.PAS"});
  };
  return fuzz::Main(argc, argv, t);
}
