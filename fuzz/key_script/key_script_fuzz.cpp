// Key script: the input is the text of a key script, played frame by frame
// on a machine whose ROM pages are empty.
#include <algorithm>
#include <memory>
#include <span>

#include "harness.h"
#include "emulator/machine.h"

int main(int argc, char** argv) {
  fuzz::Target t;
  t.persistent = true;
  t.run = [](const uint8_t* data, size_t size) {
    auto m = std::make_unique<vurn::Machine>();
    vurn::InitMachine(*m, {});
    vurn::ResetMachine(*m);
    m->z.frameBudget = 2000;
    vurn::KeyScriptClear(m->keys);
    const char* text = reinterpret_cast<const char*>(data);
    vurn::KeyScriptAppend(m->keys, std::span<const char>(text, std::min<size_t>(size, vurn::kKeyScriptCapacity - 1)));
    vurn::KeyScriptRestart(m->keys);
    const size_t frames = std::min<size_t>(4 * size + 64, 20000);
    for (size_t f = 0; f < frames; ++f) {
      vurn::KeyScriptTick(*m);
      if (vurn::RunFrame(*m) == 1) break;
      ++m->z.frameCounter;
    }
    return 0;
  };
  return fuzz::Main(argc, argv, t);
}
