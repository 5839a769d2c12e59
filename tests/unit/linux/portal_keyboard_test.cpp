// The remote desktop portal client's restore token, in its file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/linux/portal/portal_keyboard.h"

namespace kivo::linux_desktop {
namespace {

// The token is kept where only the user can read it, and read back as written.
TEST(RestoreToken, KeptInAFileOnlyTheUserCanRead) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kivo-token.XXXXXX").string();
  const std::filesystem::path folder = mkdtemp(pattern.data());
  const std::filesystem::path file = folder / "data" / "app.kivo.desktop" / "portal-restore-token";
  EXPECT_EQ(kept_restore_token(file), std::nullopt);

  ASSERT_TRUE(keep_restore_token(file, "3f1c-jeton"));
  EXPECT_EQ(kept_restore_token(file), "3f1c-jeton");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u) << "the folder made for it";

  // A file left readable by others (an older copy, a hand edit) is replaced by a private one.
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(keep_restore_token(file, "nouveau"));
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(kept_restore_token(file), "nouveau");

  // An empty file holds no token.
  ASSERT_TRUE(keep_restore_token(file, ""));
  EXPECT_EQ(kept_restore_token(file), std::nullopt);

  // Nowhere to write (a file where the folder should be): said, not thrown.
  EXPECT_FALSE(keep_restore_token(file / "below-a-file", "x"));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kivo::linux_desktop
