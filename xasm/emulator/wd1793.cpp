// WD1793 disk controller, functional and untimed: sector commands move their
// bytes as fast as the program reads or writes the data port.
#include "emulator/machine.h"

#include <algorithm>

namespace vurn {

namespace {

constexpr uint8_t kLastTrack = 79;         // highest track a seek may reach
constexpr uint8_t kFirstBadTrack = 81;     // tracks 0-80 can be addressed
constexpr uint8_t kSectorsPerTrack = 16;

bool IsReadCommand(uint8_t cmd) { return cmd == 8 || cmd == 9; }
bool IsWriteCommand(uint8_t cmd) { return cmd == 10 || cmd == 11; }

void StepIn(Wd1793& w, bool update) {
  w.status |= 0x80;
  w.physicalTrack = static_cast<uint8_t>(w.physicalTrack + 1);
  w.stepDirection = 0;
  if (update) w.track = w.physicalTrack;
}

void StepOut(Wd1793& w, bool update) {
  w.status |= 0x80;
  w.physicalTrack = static_cast<uint8_t>(w.physicalTrack - 1);
  w.stepDirection = 1;
  if (update) w.track = w.physicalTrack;
}

void WriteCommand(Wd1793& w, uint8_t value) {
  w.request = 0xC0;
  w.byteOffset = 0;
  w.command = value >> 4;
  switch (w.command) {
    case 0:
      w.physicalTrack = w.track = w.sector = 0;
      w.status = 0x84;
      break;
    case 1: {
      w.status |= 0x80;
      uint8_t t = w.data;
      if (t == 0) w.status |= 0x84;
      w.track = t;
      if (t <= kLastTrack)
        w.physicalTrack = t;
      else
        w.status |= 0x98;  // beyond the disk: the head stays
      break;
    }
    case 2: case 3:
      if (w.stepDirection == 0)
        StepIn(w, w.command == 3);
      else
        StepOut(w, w.command == 3);
      break;
    case 4: case 5: StepIn(w, w.command == 5); break;
    case 6: case 7: StepOut(w, w.command == 7); break;
    case 8: case 9: case 10: case 11:
      w.status = 0x80;
      w.request = 0x40;
      break;
    case 13: w.status |= 0x80; break;
    default: break;  // read address, read track, write track
  }
}

// Image offset of the current byte: ((t * 2 + side) * 16 + s - 1) * 256 + o,
// where system bit 4 = 0 selects side 1.
size_t ImageOffset(const Wd1793& w) {
  unsigned side = (w.system & 0x10) ? 0 : 1;
  return ((static_cast<size_t>(w.physicalTrack) * 2 + side) * kSectorsPerTrack + w.sector - 1) * 256 + w.byteOffset;
}

// One data-port access during a sector command; returns true when a byte moved.
bool Transfer(Machine& m, bool write, uint8_t& byte) {
  Wd1793& w = m.fdc;
  bool moved = false;
  if (w.physicalTrack >= kFirstBadTrack) {
    w.status = 0x98;
  } else if (w.sector == 0) {
    w.status = write ? 0xBC : 0x98;
  } else {
    uint8_t* p = m.Disk(w.system & 3) + ImageOffset(w);
    if (write)
      *p = byte;
    else
      byte = *p;
    moved = true;
  }
  w.request &= 0x7F;
  if (++w.byteOffset == 256) {
    w.byteOffset = 0;
    bool multi = (w.command & 1) != 0;
    if (multi) ++w.sector;
    if (!multi || w.sector == 17) {
      w.command = write ? 15 : 0;
      w.request = 0xC0;
    }
  }
  return moved;
}

}  // namespace

DiskLoad LoadDiskImage(Machine& m, int drive, std::span<const uint8_t> image) {
  if (!m.built) return DiskLoad::kNoMachine;
  if (drive < 0 || drive >= kDiskCount) return DiskLoad::kBadDrive;
  if (image.size() > kDiskSize) return DiskLoad::kTooLarge;
  std::copy(image.begin(), image.end(), m.Disk(drive));
  return DiskLoad::kOk;
}

uint8_t FdcIn(Machine& m, uint8_t low) {
  Wd1793& w = m.fdc;
  switch (low) {
    case 0x1F: {
      uint8_t v = w.status;
      if (w.command == 13 || w.command < 8) w.status ^= 0x02;  // index pulse
      return v;
    }
    case 0x3F: return w.track;
    case 0x5F: return w.sector;
    case 0x7F: {
      if (!IsReadCommand(w.command)) return w.data;
      uint8_t byte = 0;
      if (Transfer(m, false, byte)) return byte;
      return w.data;
    }
    default: {  // 0xFF: request bits
      uint8_t v = w.request;
      if (w.command >= 8 && w.command <= 11) w.request ^= 0x80;
      return v;
    }
  }
}

void FdcOut(Machine& m, uint8_t low, uint8_t value) {
  Wd1793& w = m.fdc;
  switch (low) {
    case 0x1F: WriteCommand(w, value); break;
    case 0x3F:
      w.track = value, w.byteOffset = 0, w.request = 0xC0;
      break;
    case 0x5F:
      w.sector = value, w.byteOffset = 0, w.request = 0xC0;
      break;
    case 0x7F:
      w.data = value;
      if (IsWriteCommand(w.command)) Transfer(m, true, value);
      break;
    default: w.system = value; break;
  }
}

}  // namespace vurn
