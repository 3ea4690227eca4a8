#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pemble::test {

// A fresh, uniquely named directory under the system's temporary directory, removed with everything
// in it when the object goes away.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "pemble-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const {
    return path_ / child;
  }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `path` (creating parent directories), replacing any earlier content.
void write_file(const std::filesystem::path& path, std::string_view content);

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace pemble::test
