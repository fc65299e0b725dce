/*
 * Sends text to a stream or a string and tracks the cursor as it goes. Text passes through Write,
 * which updates row and column before handing the bytes to Emit; escape sequences go straight to
 * Emit, because counting their bytes would spoil the column. The terminal flag, fixed at
 * construction, decides whether sequences are sent at all.
 */
#include "host/console.h"

#include <poll.h>
#include <unistd.h>

namespace vurn {

Console::Console(std::FILE* stream)
    : stream_(stream), terminal_(isatty(fileno(stream)) != 0) {}

Console::Console(std::string* sink, bool terminal) : sink_(sink), terminal_(terminal) {}

void Console::Emit(std::string_view bytes) {
  if (sink_ != nullptr) {
    sink_->append(bytes);
  } else if (stream_ != nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream_);
  }
}

void Console::Write(std::string_view text) {
  for (char c : text) {
    if (c == '\n') {
      column_ = 1;
      ++row_;
    } else if (c == '\r') {
      column_ = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column_;  // UTF-8 continuation bytes take no column
    }
  }
  Emit(text);
}

void Console::WriteField(std::string_view text, int width) {
  if (static_cast<int>(text.size()) < width) {
    Write(std::string(width - text.size(), ' '));
  }
  Write(text);
}

void Console::LineEnd() { Write("\n"); }

// Palette bits are blue=1, green=2, red=4, bright=8; ANSI has red=1, blue=4.
std::string AnsiColour(int colour) {
  colour &= 15;
  if (colour == 7) {
    return "\x1b[0m";
  }
  // Swaps the blue and red bits and keeps green: palette 12 (bright red) gives 1 on base 90, hence
  // code 91.
  int ansi = ((colour & 1) << 2) | (colour & 2) | ((colour & 4) >> 2);
  int base = (colour & 8) != 0 ? 90 : 30;
  return "\x1b[" + std::to_string(base + ansi) + "m";
}

void Console::SetColour(int colour) {
  if (terminal_) {
    Emit(AnsiColour(colour));
  }
}

void Console::MoveToColumn(int column) {
  if (column < 1) {
    column = 1;
  }
  if (terminal_) {
    Emit("\r");
    // Column 1 needs no forward move, and terminals take a count of 0 as 1. Column 5 sends a
    // carriage return, then a move of 4.
    if (column > 1) {
      Emit("\x1b[" + std::to_string(column - 1) + "C");
    }
    column_ = column;
    return;
  }
  // Going from column 10 to 4 ends the line, which resets column_ to 1, and then writes three
  // blanks.
  if (column < column_) {
    LineEnd();
  }
  if (column > column_) {
    Write(std::string(column - column_, ' '));
  }
}

void Console::HideCursor() {
  if (terminal_) {
    Emit("\x1b[?25l");
  }
}

void Console::ShowCursor() {
  if (terminal_) {
    Emit("\x1b[?25h");
  }
}

void Console::Flush() {
  if (stream_ != nullptr) {
    std::fflush(stream_);
  }
}

Console& StdConsole() {
  static Console console(stdout);
  return console;
}

bool KeyPressed() {
  // Standard input stays what it is for the whole run: test it once.
  static const bool terminal = isatty(STDIN_FILENO) != 0;
  if (!terminal) return false;
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  return poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0;
}

}  // namespace vurn
