// Token checks and small helpers used by every recursive-descent parser of
// the front end.
#pragma once

#include <cstdint>
#include <cstring>

#include "image.h"
#include "report.h"
#include "scanner.h"

namespace orvpc::parse {

// Stops with a syntax error at the current token.
[[noreturn]] inline void expected(const char* what) {
  fe_fail(scan().token_position, "Syntax error: expected %s", what);
}

// Stops unless the current token is `kind` (named `what` in the message,
// the token's own name by default).
inline void require(uint8_t kind, const char* what = nullptr) {
  if (scan().kind != kind) expected(what ? what : token_name(kind));
}

// Requires `kind` and reads the token after it.
inline void skip(uint8_t kind, const char* what = nullptr) {
  require(kind, what);
  next_token();
}

// True when the current token is the identifier `word` (upper case).
inline bool ident_is(const char* word) {
  const ScanState& s = scan();
  return s.kind == TK_IDENT && s.ident_len == std::strlen(word) && std::memcmp(s.ident, word, s.ident_len) == 0;
}

// The own unit entry of the current image.
inline uint32_t own_unit() { return cimg().u32(hdr::FIRST_UNIT_ENTRY); }

// A reference to an entry of the current image.
inline EntryRef own_ref(uint32_t offs) { return EntryRef{offs, own_unit()}; }

// `name {, name}` up to a `:` that must follow: `add` is called on each
// name while it is the current token. Stops at the `:`.
template <class AddName>
void name_list_to_colon(AddName&& add) {
  ScanState& s = scan();
  for (;;) {
    add();
    next_token();
    if (s.kind != TK_COMMA) break;
    if (next_token() != TK_IDENT) expected(token_name(TK_IDENT));
  }
  if (s.kind != TK_COLON) expected("':' or ','");
}

// Bytes a name of `len` characters takes with its terminating zero, rounded
// up to whole words.
inline uint32_t name_area(uint32_t len) { return (len + 4) / 4 * 4; }

}  // namespace orvpc::parse
