// vurn_romgen: writes a 16384-byte ROM image from a listing of addresses and
// bytes. Lines: "ADDR BYTE..." or ADDR "TEXT"; ';' and '#' start comments;
// "@NAME@" inside a text is replaced by the name argument; a line starting
// with "[NAME]" belongs to the image of that name only; unused bytes are
// 0xFF.   vurn_romgen LISTING NAME OUTPUT
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "vurn_romgen: %s\n", message.c_str());
  return 1;
}

// Takes at most four characters, and the caller's max narrows the range further. Text left over
// after the digits makes it fail, so "1G" is refused.
bool ParseHex(const std::string& text, unsigned long max, unsigned long& value) {
  if (text.empty() || text.size() > 4) {
    return false;
  }
  char* end = nullptr;
  value = std::strtoul(text.c_str(), &end, 16);
  return *end == '\0' && value <= max;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    return Fail("usage: vurn_romgen LISTING NAME OUTPUT");
  }
  std::ifstream listing(argv[1]);
  if (!listing) {
    return Fail(std::string("cannot read ") + argv[1]);
  }
  // Starting from 0xFF means that addresses the listing leaves out need no further handling.
  std::vector<unsigned char> rom(16384, 0xFF);
  std::string line;
  int number = 0;
  while (std::getline(listing, line)) {
    ++number;
    std::string err = "line " + std::to_string(number) + ": ";
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] == '[') {
      size_t close = line.find(']', first);
      if (close == std::string::npos) {
        return Fail(err + "unterminated image name");
      }
      // The name must match exactly, including case. Lines for another image are skipped before
      // their contents are checked.
      if (line.compare(first + 1, close - first - 1, argv[2]) != 0) {
        continue;
      }
      // Blanks of the same length replace the tag, so the address becomes the first word of the
      // line.
      line.replace(first, close - first + 1, close - first + 1, ' ');
    }
    size_t quote = line.find('"');
    size_t comment = line.find_first_of(";#");
    // A comment sign counts only ahead of the first quote, so "A;B" in quotes keeps its semicolon.
    // If the comment comes first, a quote after it was part of the comment and is forgotten.
    if (comment != std::string::npos && (quote == std::string::npos || comment < quote)) {
      line.erase(comment);
      quote = std::string::npos;
    }
    std::istringstream in(line);
    std::string word;
    unsigned long addr = 0;
    // Blank lines and lines with only a comment have no word left.
    if (!(in >> word)) {
      continue;
    }
    if (!ParseHex(word, rom.size() - 1, addr)) {
      return Fail(err + "bad address");
    }
    std::vector<unsigned char> bytes;
    if (quote != std::string::npos) {
      size_t close = line.find('"', quote + 1);
      if (close == std::string::npos) {
        return Fail(err + "unterminated text");
      }
      std::string text = line.substr(quote + 1, close - quote - 1);
      size_t at = text.find("@NAME@");
      // Replaces the first occurrence only; 6 is the length of the marker. The bounds check below
      // sees the text after replacement.
      if (at != std::string::npos) {
        text.replace(at, 6, argv[2]);
      }
      bytes.assign(text.begin(), text.end());
    } else {
      unsigned long b = 0;
      while (in >> word) {
        if (!ParseHex(word, 0xFF, b)) {
          return Fail(err + "bad byte " + word);
        }
        bytes.push_back(static_cast<unsigned char>(b));
      }
    }
    // One byte at 3FFF ends exactly at 16384 and fits; two bytes there are refused.
    if (addr + bytes.size() > rom.size()) {
      return Fail(err + "past the end of the image");
    }
    // Where lines overlap, the later one wins.
    std::copy(bytes.begin(), bytes.end(), rom.begin() + static_cast<long>(addr));
  }
  // Opened only after the whole listing has parsed, so a bad line leaves an existing output file
  // alone.
  std::ofstream out(argv[3], std::ios::binary);
  out.write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
  return out ? 0 : Fail(std::string("cannot write ") + argv[3]);
}
