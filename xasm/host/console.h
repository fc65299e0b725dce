// Console output with 16-colour text attributes and cursor control.
// On a terminal colours and cursor moves become ANSI sequences; otherwise the
// text is written plain and the cursor column is only tracked.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vurn {

class Console {
 public:
  // Writes to the given stream; terminal mode follows isatty() of it.
  explicit Console(std::FILE* stream);
  // Collects output in `sink` (for tests) with terminal mode chosen by the caller.
  Console(std::string* sink, bool terminal);

  bool IsTerminal() const { return terminal_; }

  void Write(std::string_view text);
  // Right-aligns `text` in a field of `width` characters.
  void WriteField(std::string_view text, int width);
  void LineEnd();
  // Palette numbers 0-15 of the classic text console (7 = light grey).
  void SetColour(int colour);
  // 1-based cursor position; the row counts line ends written.
  int Column() const { return column_; }
  int Row() const { return row_; }
  // Moves to `column` of the current row. Off a terminal a move to the left
  // ends the line and pads with blanks, so that text is never overwritten.
  void MoveToColumn(int column);
  void HideCursor();
  void ShowCursor();
  void Flush();

 private:
  void Emit(std::string_view bytes);

  std::FILE* stream_ = nullptr;
  std::string* sink_ = nullptr;
  bool terminal_ = false;
  int column_ = 1;
  int row_ = 1;
};

// The process console on standard output.
Console& StdConsole();

// True when a key press is waiting on standard input. Never true when
// standard input is not a terminal; the key is left unread.
bool KeyPressed();

// ANSI sequence for a palette colour (exposed for tests).
std::string AnsiColour(int colour);

}  // namespace vurn
