/*
 * Places a routine in emulated memory, starts it through a short preamble that empties the FPU,
 * and reports whether it came back to its return address, together with the final registers.
 * Memory lasts from run to run, so a caller writes data, globals and stubs first, then runs, then
 * reads the results; a failed run carries that memory over into a new engine. Registers do not
 * last, since each run loads all eight. Without the Unicorn library the same interface exists, but
 * construction records a test failure and nothing runs.
 */
#include "cpu_run.h"

#include <gtest/gtest.h>

#include <cstring>

#ifdef ORVPC_HAVE_UNICORN
#include <unicorn/unicorn.h>
#endif

namespace orvpc::test {

#ifdef ORVPC_HAVE_UNICORN

namespace {
void on_interrupt(uc_engine* uc, uint32_t intno, void* user) {
  auto* impl = static_cast<int*>(user);
  // Record the first one and leave through the end address, so that the
  // engine finishes the run in a clean state.
  if (*impl < 0) *impl = static_cast<int>(intno);
  uint32_t eip = CpuLayout::done;
  uc_reg_write(uc, UC_X86_REG_EIP, &eip);
}
constexpr int reg_ids[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                            UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
constexpr uint32_t region_bases[] = {CpuLayout::code, CpuLayout::data, CpuLayout::globals,
                                     CpuLayout::stack_top - CpuLayout::size, CpuLayout::stubs};
}  // namespace

struct Cpu::Impl {
  uc_engine* uc = nullptr;
  uc_hook intr_hook = 0;
  int interrupt = -1;
};

namespace {
bool open_engine(Cpu::Impl& impl) {
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &impl.uc) != UC_ERR_OK) return false;
  for (uint32_t base : region_bases) uc_mem_map(impl.uc, base, CpuLayout::size, UC_PROT_ALL);
  uc_mem_map(impl.uc, CpuLayout::done & ~0xFFFu, 0x1000, UC_PROT_ALL);
  // A begin address above the end address makes the hook apply everywhere. The engine keeps the
  // pointer to impl.interrupt, so the Impl must stay at one address while the engine is open.
  uc_hook_add(impl.uc, &impl.intr_hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), &impl.interrupt, 1, 0);
  return true;
}

// A fault leaves exception state behind in the engine (the next fault
// would become a double fault): a new engine takes over the memory.
void reopen_engine(Cpu::Impl& impl) {
  std::vector<std::vector<uint8_t>> saved;
  for (uint32_t base : region_bases) {
    saved.emplace_back(CpuLayout::size);
    uc_mem_read(impl.uc, base, saved.back().data(), CpuLayout::size);
  }
  uc_close(impl.uc);
  impl.uc = nullptr;
  if (!open_engine(impl)) return;
  size_t i = 0;
  for (uint32_t base : region_bases) uc_mem_write(impl.uc, base, saved[i++].data(), CpuLayout::size);
}
}  // namespace

Cpu::Cpu() : impl_(std::make_unique<Impl>()) {
  if (!open_engine(*impl_)) {
    ADD_FAILURE() << "the Unicorn emulator could not be opened";
    return;
  }
  available_ = true;
}

Cpu::~Cpu() {
  if (impl_->uc) uc_close(impl_->uc);
}

void Cpu::write(uint32_t address, const void* bytes, size_t n) {
  if (available_ && n) uc_mem_write(impl_->uc, address, bytes, n);
}

void Cpu::read(uint32_t address, void* bytes, size_t n) {
  if (available_) uc_mem_read(impl_->uc, address, bytes, n);
}

CpuResult Cpu::run(const std::vector<uint8_t>& code, std::array<uint32_t, 8> regs) {
  CpuResult out;
  if (!available_) return out;
  uc_engine* uc = impl_->uc;
  // INT3 behind the code: a run that falls off its end stops.
  std::vector<uint8_t> image(code);
  image.resize(code.size() + 16, 0xCC);
  uc_mem_write(uc, CpuLayout::code, image.data(), image.size());
  // The engine caches translated blocks by address. Without this, a second run could execute the
  // previous routine or an earlier stub.
  uc_ctl_remove_cache(uc, CpuLayout::code, CpuLayout::code + CpuLayout::size);
  uc_ctl_remove_cache(uc, CpuLayout::stubs, CpuLayout::stubs + CpuLayout::size);
  if (regs[5] == 0) regs[5] = CpuLayout::frame;
  if (regs[4] == 0) regs[4] = CpuLayout::frame - 0x400;
  // Makes room for the return address, as a CALL would. With the defaults ESP becomes 477C00h and
  // then 477BFCh.
  regs[4] -= 4;
  uint32_t ret = CpuLayout::done;
  uc_mem_write(uc, regs[4], &ret, 4);
  for (int i = 0; i < 8; ++i) uc_reg_write(uc, reg_ids[i], &regs[i]);
  // FNINIT (DB E3), JMP rel32 to the code: an empty FPU for every run.
  uint8_t pre[7] = {0xDB, 0xE3, 0xE9};
  // The displacement counts from the end of the seven preamble bytes and wraps modulo 2^32:
  // 100000h - 50F007h gives FFBF0FF9h, a jump backwards.
  uint32_t rel = CpuLayout::code - (CpuLayout::preamble + 7);
  std::memcpy(pre + 3, &rel, 4);
  uc_mem_write(uc, CpuLayout::preamble, pre, sizeof pre);
  impl_->interrupt = -1;
  uc_err err = uc_emu_start(uc, CpuLayout::preamble, CpuLayout::done, 2000000, 100000);
  out.interrupt = impl_->interrupt;
  if (err != UC_ERR_OK) out.error = uc_strerror(err);
  uint32_t eip = 0;
  uc_reg_read(uc, UC_X86_REG_EIP, &eip);
  // All three tests are needed: an interrupt is sent to the done address by the hook, and a run
  // stopped by the time or instruction limit reports no error but leaves EIP elsewhere.
  out.ok = err == UC_ERR_OK && out.interrupt < 0 && eip == CpuLayout::done;
  for (int i = 0; i < 8; ++i) uc_reg_read(uc, reg_ids[i], &out.regs[i]);
  if (!out.ok) reopen_engine(*impl_);
  return out;
}

#else

struct Cpu::Impl {};
Cpu::Cpu() : impl_(std::make_unique<Impl>()) {
  ADD_FAILURE() << "libunicorn-dev is not installed: the execution tests cannot run";
}
Cpu::~Cpu() = default;
void Cpu::write(uint32_t, const void*, size_t) {}
void Cpu::read(uint32_t, void* bytes, size_t n) { std::memset(bytes, 0, n); }
CpuResult Cpu::run(const std::vector<uint8_t>&, std::array<uint32_t, 8>) { return {}; }

#endif

}  // namespace orvpc::test
