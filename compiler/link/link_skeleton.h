// What the linkers share: the state of a link, link errors, the stub and
// the file handling of the pipeline. The steps they take alike are in
// link_steps.h.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "image.h"
#include "link_bytes.h"
#include "link_common.h"

namespace orvpc {

struct fil_tab_entry;

// Ends the link at its recovery point after a recorded error.
struct link_abort : std::exception {
  const char* what() const noexcept override { return "link aborted"; }
};

struct link_state {
  unit_record* program = nullptr;
  Image* program_image = nullptr;
  uint32_t target = 0;
  bool dll = false;
  std::string output_name;

  std::vector<uint8_t> out;  // the output file; its size is the file position
  uint32_t header_at = 0;    // file offset of the header after the stub

  placed_block_table placed;
  std::vector<linked_unit> units;       // in the order they were collected
  std::vector<uint32_t> startup_calls;  // in push order: init, then final routines
  size_t init_call_count = 0;
  uint32_t program_init = 0;  // address of the program's own initialisation
  uint32_t entry_offset = 0;  // entry code: start, after the calls, end
  uint32_t entry_after_calls = 0, entry_end = 0;
};

// Bytes of a section or object as the link fills it.
struct link_area {
  std::string name;            // for messages
  std::vector<uint8_t> bytes;  // empty when zero-filled
  bool zero_filled = false;
  uint32_t used = 0;

  // Offset of n zeroed bytes added at the end; passing `capacity` ends the
  // link ("maximum size ... exceeded", then `advice`).
  uint32_t grow(link_state& l, uint32_t n, uint32_t capacity, const char* advice);
  // Offset of n bytes appended.
  uint32_t append(link_state& l, const uint8_t* b, uint32_t n, uint32_t capacity,
                  const char* advice);
};

// Error of the link: recorded on the program's unit, then the link ends.
[[noreturn]] void link_error(link_state& l, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The same error text, recorded without ending the link.
void link_error_va(link_state& l, const char* format, va_list ap);

// Flags of a unit image's header, 0 for an image without one.
uint8_t image_flags(const Image* img);

void report_link_progress(unit_record* u, fil_tab_entry* f, int step);
// Replaces the buffer of a file-table entry by the bytes and writes it.
bool write_file_entry(fil_tab_entry* f, const std::vector<uint8_t>& bytes);
// Drops one reference; the entry goes with the last.
void release_file_entry(fil_tab_entry* f);

// The stub file along the unit path, whole. A stub that must hold the
// new-header offset at 0x3C needs 64 bytes. False after a reported error.
bool load_stub(unit_record* program, const std::string& name, bool new_header_offset,
               std::vector<uint8_t>& bytes);

// The stub, its size at 0x3C, then `header_size` zeroed bytes for the header
// at `header_at`; `L::image_alloc` allocates (and may end the link).
template <class L>
bool place_stub_and_header(L& l, const std::string& stub, uint32_t header_size) {
  std::vector<uint8_t> bytes;
  if (!load_stub(l.program, stub, true, bytes)) return false;
  try {
    l.header_at = 0;
    const uint32_t at = l.image_alloc(static_cast<uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), l.out.begin() + at);
    l.header_at = static_cast<uint32_t>(bytes.size());
    set32(l.out, 0x3C, l.header_at);
    l.image_alloc(header_size);
  } catch (const link_abort&) {
    return false;
  }
  return true;
}

// Runs a step of the link: false when it ended the link after a recorded
// error. An image read out of range is an internal error of `module`.
template <class F>
bool run_link_step(link_state& l, const char* module, F&& step) {
  try {
    return step();
  } catch (const link_abort&) {
  } catch (const compile_abort&) {
  } catch (const ImageRangeError&) {
    l.placed.reset();
    assert_failed(module, __LINE__);
  }
  return false;
}

// Runs a step after the executable is written (map and symbol files).
template <class F>
void run_output_step(link_state& l, const char* module, F&& step) {
  try {
    step();
  } catch (const ImageRangeError&) {
    l.placed.reset();
    assert_failed(module, __LINE__);
  }
}

// Sizes of code, initialised and uninitialised data, for the size report.
void print_section_sizes(uint32_t code, uint32_t data, uint32_t bss);

}  // namespace orvpc
