// Unit file: the input is U.FPW (there is no U.PAS), loaded for a program
// that uses it, which is then linked. Its source U.PAS lies beside it, so a
// file found damaged is compiled again.
#include "orvpc_run.h"

namespace {

const char kProgram[] =
    "program FuzzIn;\n"
    "uses U;\n"
    "var R: TRec; I: Integer;\n"
    "begin\n"
    "  I := Twice(Limit);\n"
    "  Count := Count + I;\n"
    "  R.A := Count; R.S := Greeting;\n"
    "  Show(R.A);\n"
    "end.\n";

}  // namespace

int main(int argc, char** argv) {
  fuzz::Target t = fuzz::OrvpcTarget({{"U.PAS", FUZZ_DIR "/unit_file/U.PAS"}});
  t.run = [](const uint8_t* data, size_t size) {
    fuzz::WriteFile("U.FPW", data, size);
    fuzz::WriteFile("FUZZIN.PAS", kProgram);
    fuzz::CopyFixture("U.PAS");
    return fuzz::RunOrvpc({"FUZZIN.PAS"});
  };
  return fuzz::Main(argc, argv, t);
}
