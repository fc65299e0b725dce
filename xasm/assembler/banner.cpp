/*
 * Writes the start-up texts to the console piece by piece, setting the colour before each piece.
 * Both public functions leave colour 7 behind, so text printed after them does not inherit a
 * highlight.
 */
#include "banner.h"

namespace vurn {

void PrintBanner(Console& console) {
  // A line already begun is ended first, so the banner starts at the left edge.
  if (console.Column() != 1) {
    console.LineEnd();
  }
  console.SetColour(15);
  console.Write(kBannerName);
  console.Write(kVersion);
  console.LineEnd();
  console.SetColour(7);
}

namespace {

// The colour stays set after the call, and an empty text only changes the colour.
void Piece(Console& console, int colour, const std::string& text) {
  console.SetColour(colour);
  console.Write(text);
}

}  // namespace

void PrintUsage(Console& console, const std::string& program) {
  Piece(console, 10, "");
  console.LineEnd();
  console.Write("EXAM #1:");
  console.LineEnd();
  Piece(console, 14, "   " + program);
  Piece(console, 11, " filename.vz8");
  Piece(console, 13, " cmd.cmd");
  console.LineEnd();
  Piece(console, 11, "    BLUE: Compile File");
  console.LineEnd();
  Piece(console, 13, "    MAGENTA: Command Instructions File");
  console.LineEnd();
  Piece(console, 10, "");
  console.LineEnd();
  console.Write("EXAM #2:");
  console.LineEnd();
  Piece(console, 14, "   " + program);
  Piece(console, 11, " filename.vz8");
  console.LineEnd();
  Piece(console, 11, "    BLUE: Compile File");
  console.LineEnd();
  Piece(console, 14, "    Work Only");
  Piece(console, 15, " LoadCmd \"???.cmd\"");
  Piece(console, 14, " Instruction");
  // The colour goes back to 7 before the last line end, not after it as in the banner.
  console.SetColour(7);
  console.LineEnd();
}

}  // namespace vurn
