#pragma once

// Test helpers without Qt (for the codec's tests): the real day's folder and
// whole files as bytes. ZEB_DEFAULT_DATA comes from the test's build rule.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<unsigned char>;

// The folder of the real day 2023-001 (ZEB_TEST_DATA, default ../shared/data),
// with a trailing slash.
inline std::string dayDir() {
  const char* env = std::getenv("ZEB_TEST_DATA");
  return std::string(env && *env ? env : ZEB_DEFAULT_DATA) + "/2023-001/";
}

// The whole file; empty when it cannot be read.
inline Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
