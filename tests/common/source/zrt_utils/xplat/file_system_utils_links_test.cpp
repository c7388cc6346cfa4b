// Root's file operations and links that another user could have put or moved
// where they lie. Root makes links of its own in users' folders, so a link of
// root's proves nothing about who placed it: what counts is whether anybody
// but root could have changed the folders it lies in. Such a link must not
// lead root out of the user's folder, whichever operation walks through it,
// nor once root has copied or moved it into a folder of its own; the same
// link where nobody else could have put it keeps working.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/source/zrt_utils/xplat/file_system_utils.h"
#include "common/source/zrt_utils/xplat/json_utils.h"
#include "support/child_process.h"
#include "support/other_user_attack.h"
#include "support/test_support.h"
#include "support/tree_fixture.h"

namespace {

using Quoventa::ZRTUtils::FileSystemUtil;
namespace JsonUtils = Quoventa::ZRTUtils::JsonUtils;
namespace fs = boost::filesystem;

const std::map<std::string, std::string> kVictim = {
    {"d2/f", "secret"},
    {"d2/settings.json", R"({"secret":"root only"})"},
    {"d2/inner/g", "secret g"},
};

// Every file below `folder` whose contents came from the victim.
std::vector<std::string> SecretsIn(const std::string& folder) {
  std::vector<std::string> found;
  boost::system::error_code error;
  for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (!fs::is_regular_file(entry->symlink_status())) continue;
    const std::optional<std::string> text = QvTest::ReadFile(entry->path().string());
    if (text && (text->find("secret") != std::string::npos)) found.push_back(entry->path().string());
  }
  return found;
}

class LinkOfRoots : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
    nobody_ = QvTest::NobodyUserId();
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    victim_ = std::make_unique<QvTest::VictimFolder>(dir_.Join("victim"), kVictim);
    ASSERT_EQ(::mkdir(dir_.Join("out").c_str(), 0755), 0);
    QvTest::WriteFileWithMode(dir_.Join("own/src/planted"), "from root", 0644);
  }

  // A folder `name` below the test's folder with `mode`, nobody's when `nobodys`.
  std::string Folder(const std::string& name, unsigned mode, bool nobodys) {
    const std::string path = dir_.Join(name);
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    if (nobodys) {
      EXPECT_EQ(::chown(path.c_str(), nobody_, nobody_), 0) << path;
    }
    return path;
  }

  void AsNobody(const std::function<bool()>& step) {
    ASSERT_EQ(QvTest::RunInChildAs(nobody_, [&] { return step() ? 0 : 1; }), 0);
  }

  QvTest::TempDir dir_;
  uid_t nobody_ = 0;
  std::unique_ptr<QvTest::VictimFolder> victim_;
};

// The chain as nobody plays it, no race needed: root merges nobody's folder,
// which makes nobody's link to the victim a link of root's in nobody's folder;
// nobody moves it to where root will work next.
TEST_F(LinkOfRoots, MadeByAMergeAndMovedByTheUserLeadsNowhere) {
  const std::string user = Folder("u", 0755, true);
  Folder("u/src", 0755, true);
  Folder("u/out", 0755, true);
  AsNobody([&] { return ::symlink(victim_->path().c_str(), (user + "/src/evil").c_str()) == 0; });
  const std::uint64_t before = victim_->Checksum();

  EXPECT_EQ(FileSystemUtil::MergeFolder(user + "/src", user + "/out", {}), ZRT_STATUS_SUCCESS);
  AsNobody([&] { return ::rename((user + "/out/evil").c_str(), (user + "/d1").c_str()) == 0; });
  static_cast<void>(FileSystemUtil::RemoveAll(user + "/d1/d2"));
  static_cast<void>(FileSystemUtil::CreateFileWithContentsAtPath(user + "/d1/d2/f", "new", false));

  EXPECT_EQ(victim_->Checksum(), before) << victim_->Describe();
}

struct Operation {
  const char* name;
  // Runs the operation through `link` (a link to the victim); true when it
  // reports success. `p` is the test's folder.
  std::function<bool(const std::string& link, const std::string& p)> run;
};

const Operation kOperations[] = {
    {"RemoveAll", [](const std::string& l, const std::string&) { return FileSystemUtil::RemoveAll(l + "/d2"); }},
    {"RemoveWithStatus",
     [](const std::string& l, const std::string&) {
       return FileSystemUtil::RemoveWithStatus(l + "/d2/f", false) == ZRT_STATUS_SUCCESS;
     }},
    {"CreateFileWithContentsAtPath",
     [](const std::string& l, const std::string&) {
       return FileSystemUtil::CreateFileWithContentsAtPath(l + "/d2/f", "new", false) == ZRT_STATUS_SUCCESS;
     }},
    {"CreateFolder", [](const std::string& l, const std::string&) { return FileSystemUtil::CreateFolder(l + "/d2/new"); }},
    {"SetFileReadWritePermissionsForAll",
     [](const std::string& l, const std::string&) {
       return FileSystemUtil::SetFileReadWritePermissionsForAll(l + "/d2/f") == ZRT_STATUS_SUCCESS;
     }},
    {"SetUserPermission",
     [](const std::string& l, const std::string&) {
       return FileSystemUtil::SetUserPermission(l + "/d2") == ZRT_STATUS_SUCCESS;
     }},
    {"SetJsonPropertyValue",
     [](const std::string& l, const std::string&) {
       try {
         return JsonUtils::SetJsonPropertyValue(l + "/d2/settings.json", "added", "y", "");
       } catch (const std::exception&) {
         return false;
       }
     }},
    {"ParseJson",
     [](const std::string& l, const std::string&) {
       return JsonUtils::ParseJson(l + "/d2/settings.json", "").isMember("secret");
     }},
    {"RenameFilePath",
     [](const std::string& l, const std::string& p) {
       return FileSystemUtil::RenameFilePath(l + "/d2/f", p + "/out/moved") == ZRT_STATUS_SUCCESS;
     }},
    {"CopyFileToPath",
     [](const std::string& l, const std::string& p) {
       return FileSystemUtil::CopyFileToPath(l + "/d2/f", p + "/out/copied", true) == ZRT_STATUS_SUCCESS;
     }},
    {"CopyFolder",
     [](const std::string& l, const std::string& p) {
       return FileSystemUtil::CopyFolder(l + "/d2", p + "/out/copy", false) == ZRT_STATUS_SUCCESS;
     }},
    {"MergeFolder",
     [](const std::string& l, const std::string& p) {
       return FileSystemUtil::MergeFolder(p + "/own/src", l + "/d2", {}) == ZRT_STATUS_SUCCESS;
     }},
};

// How root takes the link `name` of nobody's folder `from` into its own folder
// `to`; the path of the link there.
struct TakingALink {
  const char* name;
  std::function<std::string(const std::string& from, const std::string& to, const std::string& name)> run;
};

const TakingALink kTakings[] = {
    {"CopyFolder",
     [](const std::string& from, const std::string& to, const std::string& name) {
       EXPECT_EQ(FileSystemUtil::CopyFolder(from, to + "/plug", true), ZRT_STATUS_SUCCESS);
       return to + "/plug/" + name;
     }},
    {"MergeFolder",
     [](const std::string& from, const std::string& to, const std::string& name) {
       EXPECT_EQ(FileSystemUtil::MergeFolder(from, to + "/plug", {}), ZRT_STATUS_SUCCESS);
       return to + "/plug/" + name;
     }},
    {"RenameFilePath",
     [](const std::string& from, const std::string& to, const std::string& name) {
       EXPECT_EQ(FileSystemUtil::RenameFilePath(from + "/" + name, to + "/moved"), ZRT_STATUS_SUCCESS);
       return to + "/moved";
     }},
};

// Root copies or moves a link that the rule refuses where it lies (nobody's
// own, one of root's in nobody's folder, or one in a folder of root's that its
// group may write, which no one user alone could have placed) into a folder only root may
// change: the copy is refused there too, by every use, whether it was copied,
// merged, renamed on one file system or copied across two by the rename's
// fall-back. Root's own link from a folder only root may change keeps working.
TEST_F(LinkOfRoots, KeepsItsStandingWhenRootCopiesOrMovesIt) {
  QvTest::TempDir memory(QvTest::TempPlace::kMemoryWhereAvailable);
  ASSERT_EQ(::chmod(memory.path().c_str(), 0755), 0);
  struct stat disk {}, shm {};
  ASSERT_EQ(::stat(dir_.path().c_str(), &disk), 0);
  ASSERT_EQ(::stat(memory.path().c_str(), &shm), 0);
  const struct Origin {
    const char* name;
    unsigned folderMode;
    bool nobodysFolder;
    bool nobodysLink;
    bool refused;  // by the rule where the link lies
  } origins[] = {
      {"nobody's link", 0755, true, true, true},
      {"root's link in nobody's folder", 0755, true, false, true},
      {"root's link in a folder of root's that its group may write", 0775, false, false, true},
      {"root's link in root's folder (the control)", 0755, false, false, false},
  };
  int n = 0;
  for (const Origin& origin : origins) {
    for (const bool acrossFileSystems : {false, true}) {
      if (acrossFileSystems && disk.st_dev == shm.st_dev) continue;  // no second file system here
      for (const TakingALink& taking : kTakings) {
        for (const Operation& operation : kOperations) {
          const std::string what = std::string(operation.name) + " through " + origin.name + " taken by " + taking.name +
                                   (acrossFileSystems ? " across file systems" : " on one file system");
          // Each run in a folder of its own, with what the operations need.
          const std::string run = Folder(std::to_string(++n), 0755, false);
          QvTest::VictimFolder victim(run + "/victim", kVictim);
          QvTest::WriteFileWithMode(run + "/own/src/planted", "from root", 0644);
          ASSERT_EQ(::mkdir((run + "/out").c_str(), 0755), 0);
          const std::string from = Folder(std::to_string(n) + "/from", origin.folderMode, origin.nobodysFolder);
          const std::string to = (acrossFileSystems ? memory.path() : run) + "/to" + std::to_string(n);
          ASSERT_EQ(::mkdir(to.c_str(), 0755), 0);
          if (origin.nobodysLink) {
            AsNobody([&] { return ::symlink(victim.path().c_str(), (from + "/data").c_str()) == 0; });
          } else {
            ASSERT_EQ(::symlink(victim.path().c_str(), (from + "/data").c_str()), 0);
          }
          const std::uint64_t before = victim.Checksum();

          const std::string link = taking.run(from, to, "data");
          const bool succeeded = operation.run(link, run);

          if (!origin.refused) {
            EXPECT_TRUE(succeeded) << what;
            continue;
          }
          EXPECT_FALSE(succeeded) << what;
          EXPECT_EQ(victim.Checksum(), before) << what << " changed the root-only folder:\n" << victim.Describe();
          EXPECT_EQ(SecretsIn(run + "/out"), std::vector<std::string>()) << what << " read the root-only folder";
        }
      }
    }
  }
}

// Where the link of root's lies: the folders above it, outermost first (mode,
// and whether nobody owns it), and whether the link may then be followed.
struct Placement {
  const char* name;
  std::vector<std::pair<unsigned, bool>> folders;
  bool followed;
};

const Placement kPlacements[] = {
    {"in nobody's folder", {{0755, true}}, false},
    {"in a folder of root's inside nobody's", {{0755, true}, {0755, false}}, false},
    {"in a folder of root's that its group may write", {{0775, false}}, false},
    {"in a folder only root may enter", {{0700, false}}, true},
    {"in a sticky folder of root's", {{01777, false}}, true},
};

TEST_F(LinkOfRoots, IsFollowedOnlyWhereNoOtherUserCouldHavePutIt) {
  for (const Placement& placement : kPlacements) {
    for (const Operation& operation : kOperations) {
      QvTest::TempDir dir;
      ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
      QvTest::VictimFolder victim(dir.Join("victim"), kVictim);
      QvTest::WriteFileWithMode(dir.Join("own/src/planted"), "from root", 0644);
      ASSERT_EQ(::mkdir(dir.Join("out").c_str(), 0755), 0);
      std::string folder = dir.path();
      for (const auto& [mode, nobodys] : placement.folders) {
        folder += "/f";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        if (nobodys) {
          ASSERT_EQ(::chown(folder.c_str(), nobody_, nobody_), 0);
        }
      }
      const std::string link = folder + "/d1";
      ASSERT_EQ(::symlink(victim.path().c_str(), link.c_str()), 0);
      const std::uint64_t before = victim.Checksum();

      const bool succeeded = operation.run(link, dir.path());

      const std::string what = std::string(operation.name) + " through a link of root's " + placement.name;
      if (placement.followed) {
        EXPECT_TRUE(succeeded) << what;
        continue;
      }
      EXPECT_FALSE(succeeded) << what;
      EXPECT_EQ(victim.Checksum(), before) << what << " changed the root-only folder:\n" << victim.Describe();
      EXPECT_EQ(SecretsIn(dir.Join("out")), std::vector<std::string>()) << what << " copied out the root-only folder";
    }
  }
}

// A copy reads its source by the same rule: nobody's link on the way to the
// source or at its end gives nobody no copy of root's file; nobody's own file
// still copies.
TEST_F(LinkOfRoots, CopiesReadTheirSourceByTheSameRule) {
  const std::string user = Folder("u", 0755, true);
  QvTest::WriteFileWithMode(user + "/own.txt", "nobody's own", 0644);
  ASSERT_EQ(::chown((user + "/own.txt").c_str(), nobody_, nobody_), 0);
  AsNobody([&] {
    return ::symlink(victim_->path().c_str(), (user + "/mid").c_str()) == 0 &&
           ::symlink((victim_->path() + "/d2/f").c_str(), (user + "/end").c_str()) == 0;
  });
  const struct Case {
    const char* source;
    bool copied;
  } cases[] = {{"mid/d2/f", false}, {"end", false}, {"own.txt", true}};
  using Copy = std::function<ZRTStatus(const std::string& from, const std::string& to)>;
  const std::pair<const char*, Copy> copies[] = {
      {"CopyFileToPath", [](auto& from, auto& to) { return FileSystemUtil::CopyFileToPath(from, to, true); }},
      {"CopyFolder", [](auto& from, auto& to) { return FileSystemUtil::CopyFolder(from, to, true); }},
      {"MergeFolder", [](auto& from, auto& to) { return FileSystemUtil::MergeFolder(from, to, {}); }},
  };
  int n = 0;
  for (const auto& [name, copy] : copies) {
    for (const Case& c : cases) {
      const std::string to = user + "/out" + std::to_string(++n) + ".txt";
      const ZRTStatus status = copy(user + "/" + c.source, to);
      const std::optional<std::string> copied = QvTest::ReadFile(to);
      if (c.copied) {
        EXPECT_EQ(status, ZRT_STATUS_SUCCESS) << name << " of " << c.source;
        EXPECT_EQ(copied, std::optional<std::string>("nobody's own")) << name << " of " << c.source;
      } else {
        EXPECT_NE(status, ZRT_STATUS_SUCCESS) << name << " of " << c.source;
        EXPECT_EQ(copied, std::nullopt) << name << " of " << c.source;
      }
    }
  }
}

}  // namespace
