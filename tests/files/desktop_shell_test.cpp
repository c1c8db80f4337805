// The GIO shell for real: the temporary trash and a test application under XDG_DATA_HOME.
#include "platform/desktop_shell.h"

#include <gtest/gtest.h>

#include "file_test_env.h"

namespace lf {
namespace {

using namespace test;

// Each test gets a fresh HOME inside the shared base, and files are allowed before the session
// starts.
class DesktopShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fresh_home();
    allow(shared, true);
  }
  // Each Phone keeps a reference to `shared`, and the fixture outlives every Phone made in a test
  // body.
  SharedState shared;
  fs::path home;
};

// The trash checked here is the freedesktop layout under XDG_DATA_HOME: files/ holds the moved
// items, and info/ holds one .trashinfo per item.
TEST_F(DesktopShellTest, DeleteMovesFilesAndFoldersIntoTheTrash) {
  write_file(home / "old notes.txt", "notes");
  fs::create_directories(home / "old folder" / "inner");
  Phone phone(shared, platform::system_desktop_shell());
  phone.open();
  for (const char* name : {"old notes.txt", "old folder"}) {
    phone.send(MessageKind::Delete, str_field((home / name).string()));
    EXPECT_EQ(phone.reply(), FileStatus::FileOk) << name;
  }
  phone.send(MessageKind::Bye);
  // `finish` joins the session thread. Bye must end the session without an error.
  ASSERT_TRUE(phone.finish());
  const fs::path trash = FileTestEnvironment::data_home() / "Trash";
  // An empty list means the home folder is left empty.
  EXPECT_EQ(folder_names(home), std::vector<std::string>{});
  EXPECT_EQ(read_file(trash / "files" / "old notes.txt"), "notes");
  EXPECT_TRUE(fs::is_directory(trash / "files" / "old folder" / "inner"));
  const std::string info = read_file(trash / "info" / "old notes.txt.trashinfo");
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
  EXPECT_NE(info.find("Path="), std::string::npos);
  EXPECT_NE(info.find("DeletionDate="), std::string::npos);
  EXPECT_TRUE(fs::exists(trash / "info" / "old folder.trashinfo"));
}

TEST_F(DesktopShellTest, NoTrashMeansFailedAndNothingDeleted) {
  const fs::path trash = FileTestEnvironment::data_home() / "Trash";
  const fs::path aside = FileTestEnvironment::data_home() / "Trash.aside";
  if (fs::exists(trash)) fs::rename(trash, aside);
  // A plain file where the Trash folder belongs stops the trash from being created. The delete
  // must therefore fail and leave the file in place.
  write_file(trash, "not a folder");  // the home trash cannot be made
  write_file(home / "keep.txt", "k");
  Phone phone(shared, platform::system_desktop_shell());
  phone.open();
  phone.send(MessageKind::Delete, str_field((home / "keep.txt").string()));
  EXPECT_EQ(phone.reply(), FileStatus::FileFailed);
  phone.send(MessageKind::Bye);
  ASSERT_TRUE(phone.finish());
  EXPECT_EQ(read_file(home / "keep.txt"), "k");
  // The real Trash is put back so later tests in this process see a working trash.
  fs::remove(trash);
  if (fs::exists(aside)) fs::rename(aside, trash);
}

TEST_F(DesktopShellTest, OpenOnPcStartsTheDefaultApplication) {
  if (!FileTestEnvironment::handler_ready())
    GTEST_SKIP() << "update-mime-database (shared-mime-info) is missing";
  write_file(home / "slides.lftest", "test data");
  // No handler exists for this extension, because XDG_DATA_DIRS points at an empty folder.
  write_file(home / "plain.unknownkind", "no handler for this");
  // Any marker left by an earlier run is removed, so the wait below sees only this test's write.
  fs::remove(FileTestEnvironment::opened_marker());
  Phone phone(shared, platform::system_desktop_shell());
  phone.open();
  phone.send(MessageKind::OpenOnPc, str_field((home / "slides.lftest").string()));
  EXPECT_EQ(phone.reply(), FileStatus::FileOk);
  phone.send(MessageKind::OpenOnPc, str_field((home / "plain.unknownkind").string()));
  EXPECT_EQ(phone.reply(), FileStatus::FileFailed);
  phone.send(MessageKind::Bye);
  ASSERT_TRUE(phone.finish());
  // The handler runs after the reply has been sent, so this polls for up to 5 s (500 × 10 ms). The
  // script writes to a .tmp file and renames it, so the marker never appears half written.
  for (int i = 0; i < 500 && !fs::exists(FileTestEnvironment::opened_marker()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(FileTestEnvironment::opened_marker()), (home / "slides.lftest").string());
}

}  // namespace
}  // namespace lf
