// Ports: ULA (border, keyboard), 128K paging at 7FFD, the AY register latch,
// and the gating of the Beta disk ports by the TR-DOS state.
#include "emulator/machine.h"

namespace vurn {

namespace {

bool IsBetaPort(uint8_t low) { return low == 0x1F || low == 0x3F || low == 0x5F || low == 0x7F || low == 0xFF; }

// Half-row k is selected when address line A(8 + k) is 0.
uint8_t ReadKeyboard(const Machine& m, uint16_t port) {
  uint8_t pressed = 0;
  for (int k = 0; k < 8; ++k)
    if (!(port & (0x100u << k))) pressed |= m.keyMatrix[k];
  return static_cast<uint8_t>(~pressed | 0xE0);
}

}  // namespace

uint8_t InPort(Machine& m, uint16_t port) {
  uint8_t low = static_cast<uint8_t>(port);
  if (low == 0xFE) return ReadKeyboard(m, port);
  if (low == 0xFD) return port >= 0xC000 ? m.ayRegisters[m.aySelect & 0x0F] : 0xFF;
  if (IsBetaPort(low)) {
    if (!m.z.trdos) return low == 0x1F ? 0x00 : 0xFF;
    uint8_t v = FdcIn(m, low);
    m.inShadow[low] = v;
    return v;
  }
  return 0xFF;
}

void OutPort(Machine& m, uint16_t port, uint8_t value) {
  uint8_t low = static_cast<uint8_t>(port);
  if (low == 0xFD) {
    if (port < 0x8000) {
      m.outShadow[0xFD] = value;  // no lock: every write pages
      Repage(m);
    } else if (port < 0xC000) {
      m.ayRegisters[m.aySelect & 0x0F] = value;
    } else {
      m.aySelect = value & 0x0F;
    }
  } else if (low == 0xFE) {
    m.border = value & 7;
    m.outShadow[0xFE] = value;
  } else if (IsBetaPort(low) && m.z.trdos) {
    m.outShadow[low] = value;
    FdcOut(m, low, value);
  }
}

}  // namespace vurn
