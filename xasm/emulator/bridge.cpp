// Entry points for the assembler: key scripts, reset, the selected page and
// memory access through the read mapping.
#include "emulator/machine.h"

#include <algorithm>
#include <cstring>

namespace vurn {

namespace {

bool AtEnd(const KeyScript& k) { return k.position >= k.length || k.text[k.position] == 0; }

void PressKey(Machine& m, char ch) {
  const char* p = std::strchr(kKeyMatrixChars, ch);
  if (ch == 0 || p == nullptr) return;
  int index = static_cast<int>(p - kKeyMatrixChars);
  m.keyMatrix[index / 5] |= static_cast<uint8_t>(1u << (index % 5));
}

void FinishTick(KeyScript& k) { k.delayCounter = k.delayValue ? k.delayValue : 1; }

// Digits up to the next '#', ':' or the end; false at the end of the text.
bool ReadNumber(KeyScript& k, uint32_t& value) {
  value = 0;
  while (!AtEnd(k)) {
    char ch = k.text[k.position];
    if (ch == '#' || ch == ':') return true;
    value = value * 10 + static_cast<uint32_t>(static_cast<uint8_t>(ch) - 48);
    ++k.position;
  }
  return false;
}

}  // namespace

void KeyScriptClear(KeyScript& k) {
  k.text.fill(0);
  k.length = 0;
  k.position = 0;
}

bool KeyScriptAppend(KeyScript& k, std::span<const char> text) {
  if (text.size() >= kKeyScriptCapacity - k.length) return false;  // keep a closing zero
  std::copy(text.begin(), text.end(), k.text.begin() + k.length);
  k.length += static_cast<uint32_t>(text.size());
  k.text[k.length] = 0;
  return true;
}

void KeyScriptRestart(KeyScript& k) {
  k.position = 0;
  k.delayCounter = k.delayValue = k.holdCounter = k.holdValue = 1;
}

void KeyScriptTick(Machine& m) {
  KeyScript& k = m.keys;
  if (--k.holdCounter != 0) return;  // keys stay pressed
  k.holdCounter = 1;
  m.keyMatrix.fill(0);
  if (--k.delayCounter != 0) return;
  while (!AtEnd(k)) {
    char ch = k.text[k.position++];
    if (ch == ':') {
      uint32_t value;
      if (!ReadNumber(k, value)) break;
      if (k.text[k.position] == '#')
        k.delayValue = value;
      else
        k.holdValue = value;
      continue;  // the '#' or ':' is read next
    }
    if (ch != '#') break;  // one other character per frame
    k.holdCounter = k.holdValue;
    while (!AtEnd(k) && k.text[k.position] != '#' && k.text[k.position] != ':') {
      char key = k.text[k.position++];
      if (key != 'x') {
        PressKey(m, key);
      } else if (k.delayValue == 1) {
        m.z.breakAddress = m.z.pc;
      } else {
        // wait the delay once more, then read "#x" again with delay 1
        k.delayCounter = k.delayValue;
        k.delayValue = 1;
        k.position -= 2;
        return;
      }
    }
    break;
  }
  FinishTick(k);
}

void ResetMachine(Machine& m) {
  m.keyMatrix.fill(0);
  m.z.pc = 0;
  m.z.iff1 = m.z.iff2 = 0;
  m.z.halt = 0;
  m.z.trdos = 0;
  m.outShadow[0xFD] = 0x10;
  Repage(m);
}

void ApplySelectedPage(Machine& m) {
  m.outShadow[0xFD] = m.z.selectedPage;
  Repage(m);
}

uint8_t PeekZx(Machine& m, uint16_t address) {
  ApplySelectedPage(m);
  if (!m.built) return 0xFF;  // no memory before InitMachine
  return m.Read(address);
}

void PokeZx(Machine& m, uint16_t address, uint8_t value) {
  ApplySelectedPage(m);
  if (!m.built) return;
  m.readPtr[address >> 14][address & 0x3FFF] = value;  // through the read mapping: ROM can be patched
}

}  // namespace vurn
