// Pascal source: the input is a program (or unit) P.PAS, compiled without
// linking.
#include "orvpc_run.h"

int main(int argc, char** argv) {
  fuzz::Target t = fuzz::OrvpcTarget();
  t.run = [](const uint8_t* data, size_t size) {
    fuzz::WriteFile("FUZZIN.PAS", data, size);
    return fuzz::RunOrvpc({"-C", "FUZZIN.PAS"});
  };
  return fuzz::Main(argc, argv, t);
}
