/*
 * Gives a test its own folder on disk: GoogleTest builds a new fixture for every test, and the
 * TempDir in it removes the folder when the fixture goes.
 */
#pragma once
// A fresh temporary folder per test, removed afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

namespace orvik::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  // A copy would remove the same folder again.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class TempDirTest : public ::testing::Test {
 protected:
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
};

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

}  // namespace orvik::testing
