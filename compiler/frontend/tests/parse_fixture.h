// Small helpers shared by the parser tests: source text for the scanner,
// hand-made type descriptors and identifiers in the current image, and the
// recorded messages in text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/ident.h"
#include "frontend/image.h"
#include "frontend/report.h"
#include "frontend/scanner.h"
#include "frontend/types.h"
#include "image_fixture.h"

namespace orvpc::test {

// Points the scanner at `text` (kept alive in `keep`) and reads its first token.
inline void scan_source(std::string& keep, const std::string& text, uint32_t pos_base = 0) {
  keep = text;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(keep.c_str());
  scanner_set_buffer(p, p + keep.size(), pos_base);
  next_token();
}

// A reference to an entry of the current image.
inline EntryRef own_entry(uint32_t offs) { return EntryRef{offs, cimg().u32(hdr::FIRST_UNIT_ENTRY)}; }

// A zeroed type descriptor of `record_size` bytes with its kind and size set.
inline EntryRef new_type_descriptor(uint8_t kind, uint32_t record_size, uint32_t size) {
  uint32_t o = image_alloc(record_size);
  cimg().zero(o, record_size);
  cimg().put_u8(o + td::KIND, kind);
  cimg().put_u32(o + td::SIZE, size);
  return own_entry(o);
}

// Chains one parameter record per (mode, type) to the procedure type at `proc`.
inline void link_params(uint32_t proc, const std::vector<std::pair<uint32_t, EntryRef>>& params) {
  uint32_t prev = 0;
  for (const auto& [mode, type] : params) {
    uint32_t e = image_alloc(24);
    cimg().zero(e, 24);
    cimg().put_u32(e + param::MODE, mode);
    store_ref(cimg(), e + param::TYPE, type);
    if (prev) cimg().put_u32(prev + param::NEXT, e);
    else cimg().put_u32(proc + pt::FIRST_PARAM, e);
    prev = e;
  }
}

// Every parameter of one mode.
inline std::vector<std::pair<uint32_t, EntryRef>> params_of_mode(const std::vector<EntryRef>& types, uint32_t mode) {
  std::vector<std::pair<uint32_t, EntryRef>> out;
  for (EntryRef t : types) out.emplace_back(mode, t);
  return out;
}

// Sets the type (and the variable's level) of an identifier entry.
inline void set_var_type(uint32_t e, EntryRef t, uint8_t level = 0xFF) {
  store_ref(cimg(), e + idf::TYPE, t);
  cimg().put_u8(e + idf::LEVEL, level);
}

// A routine identifier's type and a fresh routine record; returns the record.
inline uint32_t attach_routine_record(uint32_t e, EntryRef type) {
  uint32_t symbol = image_alloc(pd::SIZE);
  cimg().zero(symbol, pd::SIZE);
  store_ref(cimg(), e + idf::TYPE, type);
  cimg().put_u32(e + idf::ROUTINE, symbol);
  return symbol;
}

// The messages joined by '|', each with "E:" or "W:" in front.
inline std::string tagged_messages(const RecordingSink& sink) {
  std::string out;
  for (auto& m : sink.messages) out += (out.empty() ? "" : "|") + std::string(m.is_error ? "E:" : "W:") + m.text;
  return out;
}

// The message texts joined by '|'.
inline std::string plain_messages(const RecordingSink& sink) {
  std::string out;
  for (auto& m : sink.messages) out += (out.empty() ? "" : "|") + m.text;
  return out;
}

// The first message of a parse that is expected to stop: the text of the
// first (or last) message, or a marker when there was none or no stop.
template <class Parse>
std::string stop_message(RecordingSink& sink, Parse&& parse, bool last = false) {
  sink.messages.clear();
  try {
    parse();
  } catch (const FrontendAbort&) {
    if (sink.messages.empty()) return "(no message)";
    return last ? sink.messages.back().text : sink.messages.front().text;
  }
  return "(no abort)";
}

// An image fixture for parses of source text, with identifiers declared
// by hand.
class ParseFixture : public ImageFixture {
 protected:
  static EntryRef sys(uint32_t offs) { return system_ref(offs); }
  static EntryRef own(uint32_t offs) { return own_entry(offs); }

  EntryRef descriptor(uint8_t kind, uint32_t record_size, uint32_t size) {
    return new_type_descriptor(kind, record_size, size);
  }
  EntryRef var(const char* name, EntryRef t) {
    uint32_t e = declare(name, idf::F_VAR);
    set_var_type(e, t);
    return own(e);
  }
  void type(const char* name, EntryRef t) {
    uint32_t e = declare(name, idf::F_TYPE);
    store_ref(cimg(), e + idf::TYPE, t);
  }
  void source(const std::string& text, uint32_t pos_base = 0) { scan_source(text_, text, pos_base); }
  // The messages so far, tagged; they are forgotten.
  std::string messages() {
    std::string out = tagged_messages(sink_);
    sink_.messages.clear();
    return out;
  }

  std::string text_;
};

}  // namespace orvpc::test
