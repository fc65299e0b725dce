// Appended archive: the input is a program file with an archive at its end;
// its members are read whole and its command script is run in /w.
#include <string>
#include <vector>

#include "archive.h"
#include "archive_script.h"
#include "harness.h"
#include "host/console.h"

int main(int argc, char** argv) {
  fuzz::Target t;
  t.persistent = true;
  t.run = [](const uint8_t* data, size_t size) {
    fuzz::WriteFile("prog", data, size);
    vurn::Archive archive;
    if (!archive.Scan("prog") || !archive.Found()) return 0;
    std::vector<uint8_t> buffer(65536);
    std::string error;
    for (size_t i = 0; i < archive.Members().size(); ++i) {
      uint32_t position = 0, delivered = 0;
      while (archive.ReadMember(int(i), position, buffer.data(), uint32_t(buffer.size()), delivered, error) &&
             delivered > 0 && position < (4u << 20))
        position += delivered;
    }
    vurn::RunArchiveScript(archive, vurn::StdConsole(), "", error);
    return 0;
  };
  return fuzz::Main(argc, argv, t);
}
