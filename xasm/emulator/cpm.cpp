// CP/M runner: flat 64 KB RAM; 0x0000 holds OUT (0),A (warm boot), 0x0005
// jumps to the BDOS stub at 0xFE00, which is OUT (1),A; RET. The port hooks
// catch those two OUTs by the address after them.
#include "emulator/cpm.h"

#include "emulator/machine.h"

namespace vurn {

namespace {

constexpr uint16_t kBdos = 0xFE00;

struct CpmContext {
  CpmWrite write;
  void* writeContext;
  bool warmBoot = false;
};

void StopHere(Machine& m) { m.z.breakAddress = m.z.pc; }

void Bdos(Machine& m, CpmContext& c) {
  uint8_t fn = m.z.bc & 0xFF;
  if (fn == 0) {  // system reset ends the program like a warm boot
    c.warmBoot = true;
    StopHere(m);
  } else if (fn == 2) {
    char ch = static_cast<char>(m.z.de & 0xFF);
    c.write(c.writeContext, &ch, 1);
  } else if (fn == 9) {
    char buf[256];
    size_t n = 0;
    uint16_t a = m.z.de;
    for (uint32_t k = 0; k < 0x10000; ++k, ++a) {  // a string without '$' stops after 64 KB
      char ch = static_cast<char>(m.Read(a));
      if (ch == '$') break;
      buf[n++] = ch;
      if (n == sizeof buf) c.write(c.writeContext, buf, n), n = 0;
    }
    if (n) c.write(c.writeContext, buf, n);
  }
}

void CpmOut(Machine& m, uint16_t port, uint8_t) {
  auto& c = *static_cast<CpmContext*>(m.hookContext);
  uint8_t low = port & 0xFF;
  if (low == 0 && m.z.pc == 0x0002) {
    c.warmBoot = true;
    StopHere(m);
  } else if (low == 1 && m.z.pc == kBdos + 2) {
    Bdos(m, c);
  }
}

uint8_t CpmIn(Machine&, uint16_t) { return 0xFF; }

}  // namespace

CpmResult RunCpm(std::span<const uint8_t> image, const CpmLimits& limits, CpmWrite write, void* context) {
  CpmResult result;
  if (image.size() > kCpmMaxImage) {
    result.end = CpmEnd::kTooLarge;
    return result;
  }
  auto m = std::make_unique<Machine>();
  InitMachine(*m, RomImages{});
  UseFlatMemory(*m);
  m->frameInterrupt = false;
  CpmContext ctx{write, context};
  m->hookContext = &ctx;
  m->inHook = CpmIn;
  m->outHook = CpmOut;

  const uint8_t low[] = {0xD3, 0x00, 0x76, 0x00, 0x00, 0xC3, kBdos & 0xFF, kBdos >> 8};
  for (uint16_t a = 0; a < sizeof low; ++a) m->Write(a, low[a]);
  m->Write(kBdos, 0xD3), m->Write(kBdos + 1, 0x01), m->Write(kBdos + 2, 0xC9);
  for (size_t k = 0; k < image.size(); ++k) m->Write(static_cast<uint16_t>(0x100 + k), image[k]);
  Z80State& z = m->z;
  z.pc = 0x100;
  z.sp = kBdos - 2;  // a RET from the program warm boots
  m->Write(z.sp, 0), m->Write(static_cast<uint16_t>(z.sp + 1), 0);

  while (!ctx.warmBoot) {
    if (limits.maxFrames && result.frames >= limits.maxFrames) break;
    if (limits.maxTStates && z.total >= limits.maxTStates) break;
    RunFrameHooked(*m);
    ++result.frames;
  }
  result.end = ctx.warmBoot ? CpmEnd::kWarmBoot : CpmEnd::kLimit;
  result.tstates = z.total;
  return result;
}

}  // namespace vurn
