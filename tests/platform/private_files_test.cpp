/*
 * Creates files and directories under a umask of 0 and reads their permission bits back, so that
 * owner-only modes are seen to come from the code under test and not from the shell's mask. The
 * fixture sets the umask before each test body, restores it afterwards and supplies the temporary
 * directory.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/temp_dir.h"
#include "platform/system.h"

namespace pemble {
namespace {

// Returns 0 when the path cannot be examined, which matches none of the expected modes.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// A permissive umask, as a user's shell may have: what is made private stays private.
class OpenUmask : public ::testing::Test {
 protected:
  // umask returns the previous mask as it sets the new one; the mask belongs to the whole process,
  // so leaving it at 0 would affect later tests.
  OpenUmask() : saved_(::umask(0)) {}
  ~OpenUmask() override { ::umask(saved_); }
  test::TempDir dir_;

 private:
  mode_t saved_;
};

TEST_F(OpenUmask, MissingDirectoriesAreMadeForTheOwnerOnly) {
  const auto deep = dir_ / "a" / "b" / "c";
  create_private_directories(deep);
  for (const auto& path : {dir_ / "a", dir_ / "a" / "b", deep}) EXPECT_EQ(mode_of(path), 0700u);
  // An existing directory is left as it is.
  std::filesystem::create_directory(dir_ / "open");
  std::filesystem::permissions(dir_ / "open", std::filesystem::perms(0755));
  create_private_directories(dir_ / "open");
  EXPECT_EQ(mode_of(dir_ / "open"), 0755u);
}

TEST_F(OpenUmask, FilesAreWrittenOnceForTheOwnerOnly) {
  const auto file = dir_ / "secret";
  EXPECT_TRUE(create_private_file(file, "first"));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_FALSE(create_private_file(file, "second"));
  EXPECT_EQ(test::read_file(file), "first");
  // A missing parent directory is an error, unlike an existing file, which only yields false.
  EXPECT_THROW(create_private_file(dir_ / "missing" / "x", "x"), std::filesystem::filesystem_error);
}

TEST_F(OpenUmask, WhatAnOlderVersionLeftOpenIsTakenBack) {
  std::filesystem::create_directory(dir_ / "data");
  std::filesystem::permissions(dir_ / "data", std::filesystem::perms(0755));
  test::write_file(dir_ / "data" / "file", "x");
  std::filesystem::permissions(dir_ / "data" / "file", std::filesystem::perms(0644));
  restrict_to_owner(dir_ / "data");
  restrict_to_owner(dir_ / "data" / "file");
  restrict_to_owner(dir_ / "nothing-here");
  EXPECT_EQ(mode_of(dir_ / "data"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "data" / "file"), 0600u);
}

TEST_F(OpenUmask, NewFilesOfTheProcessAreTheOwnersAlone) {
  // The two creating calls below ask for no mode themselves, so 0600 and 0700 have to come from a
  // process-wide setting such as the umask, which the fixture puts back.
  restrict_new_files_to_owner();
  test::write_file(dir_ / "later", "x");
  std::filesystem::create_directory(dir_ / "later-dir");
  EXPECT_EQ(mode_of(dir_ / "later"), 0600u);
  EXPECT_EQ(mode_of(dir_ / "later-dir"), 0700u);
}

}  // namespace
}  // namespace pemble
