/*
 * Gives each test a uniquely named directory that is removed with its object, plus helpers that
 * write and read whole files in binary mode, so line endings stay unchanged on Windows.
 */
#include "common/temp_dir.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/uuid.h"

namespace pemble::test {

TempDir::TempDir(std::string_view prefix) {
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto candidate = base / (std::string(prefix) + "-" + random_uuid_hex().substr(0, 12));
    std::error_code ec;
    // Returns false when the directory already exists, so a name in use is never adopted; the next
    // attempt draws a new one.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory under " + base.string());
}

TempDir::~TempDir() {
  // Error codes replace exceptions here, because an exception leaving a destructor would end the
  // program.
  std::error_code ec;
  // Tests may leave read-only entries behind; make them writable so removal does not stop half-way.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  // A bare file name has no parent, and there is nothing to create for it.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty text, the same as an empty file.
  if (!in) return {};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace pemble::test
