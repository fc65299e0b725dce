// Temporary directories and archive files for the archive tests.
#pragma once

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive.h"
#include "host/files.h"
#include "packer.h"

namespace vurn::testing {

// The same seed and size give the same bytes, so a failing test can be repeated.
inline std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) {
    b = static_cast<uint8_t>(gen() % 23);  // skewed, so that it packs
  }
  return out;
}

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

class ArchiveFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vurn_archive_XXXXXX";
    // mkdtemp writes the final name into pattern, which is why it is a local array and not a
    // string literal. A failure here is fatal, so the test body does not run.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // A "program" of `prefix` bytes followed by the archive; returns its bytes.
  std::vector<uint8_t> Build(const std::vector<pack::Member>& members,
                             const pack::Options& options = {}, size_t prefix = 333) {
    // The image already holds the prefix when BuildArchive receives it, and the same size is
    // passed as the archive's position.
    std::vector<uint8_t> image(prefix, 0x90);
    std::string error;
    EXPECT_TRUE(pack::BuildArchive(prefix, members, options, image, error)) << error;
    return image;
  }

  std::string Save(const std::vector<uint8_t>& image, const std::string& name = "program") {
    // Saving twice under one name in a test replaces the first file.
    std::string path = root_ + "/" + name;
    EXPECT_TRUE(WriteWholeFile(path, image.data(), image.size()));
    return path;
  }

  // Uses the host's byte order and does not grow the image: at + 4 must not exceed its size.
  static void PutU32(std::vector<uint8_t>& image, size_t at, uint32_t v) {
    std::memcpy(image.data() + at, &v, 4);
  }
  static uint32_t GetU32(const std::vector<uint8_t>& image, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, image.data() + at, 4);
    return v;
  }

  std::string root_;
};

}  // namespace vurn::testing
