#pragma once
// A folder for one test's files under the system's temporary folder, named
// after the test and made unique per call, so that two test runs at the same
// time (a normal and a sanitizer build, say) never share or delete each
// other's files.  The caller creates and removes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

inline std::filesystem::path ScratchDir(const std::string& prefix) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = prefix + "_" + (test ? test->name() : "") + "_" + std::to_string(std::random_device{}());
  for (char& c : name)
    if (c == '/') c = '_';  // parameterised tests are named "Case/N"
  return std::filesystem::temp_directory_path() / name;
}
