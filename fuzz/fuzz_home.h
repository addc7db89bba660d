// A home folder for the fuzz targets that read and write files: one fresh
// folder per process (under /dev/shm when it exists, so runs stay fast),
// wrapped in a FakePlatform. Never freed: libFuzzer ends the process.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/fake_platform.h"

namespace zib::fuzz {

inline zib::testing::FakePlatform& fuzz_platform() {
  static zib::testing::FakePlatform* platform = [] {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::exists("/dev/shm", ec)
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::filesystem::path home = base / ("zib_fuzz_" + std::to_string(getpid()));
    std::filesystem::create_directories(home / ".claude", ec);
    auto* p = new zib::testing::FakePlatform(home);
    p->set_now(1'766'000'000);
    return p;
  }();
  return *platform;
}

inline void write_bytes(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace zib::fuzz
