/*
 * Checks how a program's file is swapped for a new image, mostly in temporary directories on the
 * real file system. The new image is first written to a staging file beside the target, then the
 * target is renamed to an old-copy name, the staging file is renamed onto the target, and the old
 * copy is deleted, or hidden if it cannot be. FaultyOps sits between that sequence and the host to
 * fail a chosen step, and HoldingOps adds files that are in use. The tests then compare the
 * returned error, the file contents and the directory listing, so a stray side file fails them.
 */
#include "update/replace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "temp_dir.h"

namespace corvane::update {
namespace {

using namespace testing;

// The host's file system, with one chosen operation made to fail.
class FaultyOps : public FileOps {
 public:
  // Returns an error to make the call fail, ok to let it through.
  std::function<Error(const std::string& op, const std::string& a, const std::string& b)> fault =
      [](const std::string&, const std::string&, const std::string&) { return Error(); };
  // Paths passed to SetHidden, in call order. Tests compare the whole vector, so an extra or
  // repeated call fails them too.
  std::vector<std::string> hidden;

  // The fault is asked before the host is touched, here and in the other overrides that consult
  // it, so an injected failure has no effect on the disk.
  Error WriteFile(const std::string& path, std::string_view data, unsigned mode) override {
    if (Error e = fault("write", path, "")) return e;
    return HostFileOps().WriteFile(path, data, mode);
  }
  Error Remove(const std::string& path) override {
    if (Error e = fault("remove", path, "")) return e;
    return HostFileOps().Remove(path);
  }
  Error Rename(const std::string& from, const std::string& to) override {
    if (Error e = fault("rename", from, to)) return e;
    return HostFileOps().Rename(from, to);
  }
  // Only records the request: the file on disk keeps its attributes, and the fault is not
  // consulted, so hiding cannot be made to fail here.
  Error SetHidden(const std::string& path) override {
    hidden.push_back(path);
    return Error();
  }
  Result<std::vector<std::string>> List(const std::string& dir) override {
    if (Error e = fault("list", dir, "")) return e;
    return HostFileOps().List(dir);
  }
};

TEST(SidePaths, NamedAfterTheActualFile) {
  // The suffix goes after the whole file name, extension included, and the directory stays the
  // same, so the later renames stay within one directory.
  EXPECT_EQ(StagingPath("/opt/bin/tool.exe"), "/opt/bin/.tool.exe.new");
  EXPECT_EQ(OldPath("/opt/bin/tool.exe"), "/opt/bin/.tool.exe.old");
#ifndef _WIN32
  // The path is cleaned as text: "x/.." cancels out although nothing creates /opt/bin/x on disk.
  EXPECT_EQ(CleanPath("/opt//bin/./x/../corvane-cli"), "/opt/bin/corvane-cli");
#else
  EXPECT_EQ(CleanPath("/opt//bin/./x/../corvane-cli"), "\\opt\\bin\\corvane-cli");
  // The path the system reports for the running program, UTF-8 names
  // included (déjà).
  EXPECT_EQ(StagingPath("C:\\d\xc3\xa9j\xc3\xa0\\corvane-cli.exe"),
            "C:\\d\xc3\xa9j\xc3\xa0\\.corvane-cli.exe.new");
  EXPECT_EQ(OldPath("Z:\\work\\tool.exe"), "Z:\\work\\.tool.exe.old");
  EXPECT_EQ(CleanPath("C:\\Program Files\\corvane\\..\\x\\.\\corvane-cli.exe"),
            "C:\\Program Files\\x\\corvane-cli.exe");
  // A drive root keeps its separator, since "C:" alone means the current directory of that drive.
  EXPECT_EQ(CleanPath("C:\\"), "C:\\");
#endif
}

TEST(ReplaceExecutable, SwapsInTheNewImageAndLeavesNoSideFiles) {
  TempDir dir;
  const std::string target = dir / "corvane-cli";
  WriteFile(target, "old image");
  // Left-overs of earlier runs: a non-executable staging file and an old copy.
  WriteFile(dir / ".corvane-cli.new", "stale", 0600);
  WriteFile(dir / ".corvane-cli.old", "older image");

#ifndef _WIN32
  // The umask belongs to the whole process, so it is put back before the first ASSERT, which could
  // leave the test early.
  const mode_t before = ::umask(022);
#endif
  Error err = ReplaceExecutable(target, "new image", HostFileOps());
#ifndef _WIN32
  ::umask(before);
#endif
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(ReadFile(target), "new image");
#ifndef _WIN32
  // The stale staging file had mode 0600; its bits must not carry over to the installed program.
  EXPECT_EQ(Mode(target), 0755u);
#endif
  EXPECT_EQ(Listing(dir.path()), "corvane-cli");
}

TEST(ReplaceExecutable, FailuresBeforeTheSwapLeaveTheTargetUntouched) {
  struct Case {
    const char* name;
    const char* op;      // the operation that fails
    // Matched against the first path only, which for a rename is the source. "corvane-cli"
    // therefore picks the move of the target aside and not the rename of ".corvane-cli.new" onto
    // it.
    const char* suffix;  // on the path that ends like this
    const char* listing;  // what the directory holds afterwards
  } cases[] = {
      {"stale staging file stays", "remove", ".new", ".corvane-cli.new corvane-cli"},
      {"staging file cannot be written", "write", ".new", "corvane-cli"},
      // The staging file, as large as the program, goes with the failure.
      {"target cannot be moved aside", "rename", "corvane-cli", "corvane-cli"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string target = dir / "corvane-cli";
    WriteFile(target, "old image");
    // Only the remove case needs a stale file: its expected listing shows that file still in place
    // after the failure.
    if (std::string(c.op) == "remove") WriteFile(dir / ".corvane-cli.new", "stale");
    FaultyOps ops;
    ops.fault = [&](const std::string& op, const std::string& a, const std::string&) {
      return op == c.op && a.ends_with(c.suffix) ? Error::New("injected") : Error();
    };
    Error err = ReplaceExecutable(target, "new image", ops);
    EXPECT_EQ(err.message(), "injected") << c.name;
    EXPECT_EQ(ReadFile(target), "old image") << c.name;
    EXPECT_EQ(Listing(dir.path()), c.listing) << c.name;
  }
}

TEST(ReplaceExecutable, FailedSwapMovesTheOldImageBack) {
  TempDir dir;
  const std::string target = dir / "tool";
  WriteFile(target, "old image");
  FaultyOps ops;
  // Fails only the second rename, staging file to target. The move aside has the target as its
  // source and the move back has ".tool.old", so both go through.
  ops.fault = [&](const std::string& op, const std::string& a, const std::string&) {
    return op == "rename" && a == dir / ".tool.new" ? Error::New("rename failed") : Error();
  };
  Error err = ReplaceExecutable(target, "new image", ops);
  EXPECT_EQ(err.message(), "rename failed");
  // RollbackError is present only when the move back fails as well; here the old image is in place
  // again.
  EXPECT_EQ(err.As<RollbackError>(), nullptr);
  EXPECT_EQ(ReadFile(target), "old image");
  EXPECT_EQ(Listing(dir.path()), "tool");
}

TEST(ReplaceExecutable, FailedMoveBackKeepsTheOldImageAside) {
  TempDir dir;
  const std::string target = dir / "tool";
  WriteFile(target, "old image");
  FaultyOps ops;
  ops.fault = [&](const std::string& op, const std::string& a, const std::string&) {
    if (op != "rename") return Error();
    if (a == dir / ".tool.new") return Error::New("swap failed");
    if (a == dir / ".tool.old") return Error::New("move back failed");
    return Error();
  };
  Error err = ReplaceExecutable(target, "new image", ops);
  // The error still reads as the swap's failure; the failed move back travels inside it as a
  // RollbackError.
  EXPECT_EQ(err.message(), "swap failed");
  const RollbackError* rb = err.As<RollbackError>();
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(rb->rollback.message(), "move back failed");
  // With both renames failed nothing is left at the target, so ".tool.old" is the only copy of the
  // program and must not be cleaned up.
  EXPECT_FALSE(Exists(target));
  EXPECT_EQ(ReadFile(dir / ".tool.old"), "old image");
  EXPECT_EQ(Listing(dir.path()), ".tool.old");
}

TEST(ReplaceExecutable, OldCopyThatCannotBeDeletedIsHidden) {
  TempDir dir;
  const std::string target = dir / "tool";
  WriteFile(target, "old image");
  FaultyOps ops;
  // The image that runs cannot be deleted once it has been moved aside.
  ops.fault = [&](const std::string& op, const std::string& a, const std::string&) {
    // Exists(a) lets a remove of the still absent old copy pass, so the fault strikes only after
    // the target has been moved to that name.
    return op == "remove" && a.ends_with(".old") && Exists(a) ? Error::New("in use") : Error();
  };
  // The new image is already in place by then, so an old copy that cannot be deleted does not turn
  // the update into a failure.
  ASSERT_TRUE(ReplaceExecutable(target, "new image", ops).ok());
  EXPECT_EQ(ReadFile(target), "new image");
  EXPECT_EQ(ReadFile(dir / ".tool.old"), "old image");
  EXPECT_EQ(ops.hidden, std::vector<std::string>{dir / ".tool.old"});
}

// The host's file system with files that are held as Windows holds a
// running program's image: it can be renamed, but neither deleted nor
// replaced; the hold moves with the file.
class HoldingOps : public FaultyOps {
 public:
  // Compared as exact strings, so entries must be spelled just as the replacement builds its
  // paths.
  std::vector<std::string> held;

  bool IsHeld(const std::string& path) const {
    return std::find(held.begin(), held.end(), path) != held.end();
  }
  Error Remove(const std::string& path) override {
    if (IsHeld(path)) return Error::New("remove " + path + ": in use");
    return FaultyOps::Remove(path);
  }
  // Only the destination is checked, since a held file may itself be renamed. The hold follows
  // after a successful rename: once the target has moved to ".tool.old.2", the target's name is
  // free for the staging file, while deleting ".tool.old.2" fails.
  Error Rename(const std::string& from, const std::string& to) override {
    if (IsHeld(to)) return Error::New("rename " + from + " " + to + ": in use");
    if (Error err = FaultyOps::Rename(from, to)) return err;
    std::replace(held.begin(), held.end(), from, to);
    return Error();
  }
};

TEST(ReplaceExecutable, HeldOldCopiesStayAndTheTargetMovesAsideUnderAFreshName) {
  TempDir dir;
  const std::string target = dir / "tool";
  WriteFile(target, "running image");
  // Copies of the program that still run from the images of two earlier
  // updates, a free left-over of a third, and files that only look alike.
  WriteFile(dir / ".tool.old", "first");
  WriteFile(dir / ".tool.old.1", "second");
  WriteFile(dir / ".tool.old.3", "third, ended");
  // A leading zero or a non-numeric ending is not a name the replacement gives out, so these two
  // files must survive both updates.
  WriteFile(dir / ".tool.old.02", "not ours");
  WriteFile(dir / ".tool.old.x", "not ours either");
  HoldingOps ops;
  ops.held = {dir / ".tool.old", dir / ".tool.old.1", target};
  Error err = ReplaceExecutable(target, "new image", ops);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(ReadFile(target), "new image");
  EXPECT_EQ(ReadFile(dir / ".tool.old"), "first");
  EXPECT_EQ(ReadFile(dir / ".tool.old.1"), "second");
  // ".tool.old" and ".tool.old.1" are held, so the running image gets the next number, 2. The free
  // ".tool.old.3" is deleted, as the listing below shows.
  EXPECT_EQ(ReadFile(dir / ".tool.old.2"), "running image");
  EXPECT_EQ(ops.hidden, std::vector<std::string>{dir / ".tool.old.2"});
  EXPECT_EQ(Listing(dir.path()), ".tool.old .tool.old.02 .tool.old.1 .tool.old.2 .tool.old.x tool");

  // Once those copies have ended, the next update removes every left-over
  // and takes the usual name again.
  ops.held = {target};
  // Drops the path recorded by the first update, so the check below sees the second one alone.
  ops.hidden.clear();
  err = ReplaceExecutable(target, "newer image", ops);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(ReadFile(target), "newer image");
  // The image installed by the first update is now the running one; it is held, so it stays as the
  // old copy.
  EXPECT_EQ(ReadFile(dir / ".tool.old"), "new image");
  EXPECT_EQ(ops.hidden, std::vector<std::string>{dir / ".tool.old"});
  EXPECT_EQ(Listing(dir.path()), ".tool.old .tool.old.02 .tool.old.x tool");
}

TEST(ReplaceExecutable, UnlistableDirectoryTakesTheUsualNameOnlyWhenItIsFree) {
  for (bool old_held : {false, true}) {
    TempDir dir;
    const std::string target = dir / "tool";
    WriteFile(target, "old image");
    WriteFile(dir / ".tool.old", "older image");
    HoldingOps ops;
    if (old_held) ops.held = {dir / ".tool.old"};
    // Without a listing, numbered left-overs cannot be found, which leaves ".tool.old" as the only
    // candidate name.
    ops.fault = [](const std::string& op, const std::string&, const std::string&) {
      return op == "list" ? Error::New("open: injected") : Error();
    };
    Error err = ReplaceExecutable(target, "new image", ops);
    // The free ".tool.old" is deleted, takes the moved target and is deleted again, so only the
    // new program remains.
    if (!old_held) {
      ASSERT_TRUE(err.ok()) << err.message();
      EXPECT_EQ(ReadFile(target), "new image");
      EXPECT_EQ(Listing(dir.path()), "tool");
      continue;
    }
    // The listing's error is reported, not the "in use" of the held copy.
    EXPECT_EQ(err.message(), "open: injected");
    EXPECT_EQ(ReadFile(target), "old image");
    EXPECT_EQ(Listing(dir.path()), ".tool.old tool");  // no staging file
  }
}

TEST(ReplaceExecutable, NewImageIsExecutableWhateverTheUmask) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permission bits and umask";
#else
  // Creating a file with mode 0755 under umask 0077 gives 0700, and under 0027 gives 0750, so the
  // mode has to be set apart from creation to reach 0755.
  for (mode_t mask : {0077, 0027, 0022, 0}) {
    TempDir dir;
    const std::string target = dir / "tool";
    // Mode 0700 on the old image shows that the result is not copied from the file being replaced.
    WriteFile(target, "old image", 0700);
    const mode_t before = ::umask(mask);
    Error err = ReplaceExecutable(target, "new image", HostFileOps());
    ::umask(before);
    ASSERT_TRUE(err.ok()) << err.message();
    EXPECT_EQ(ReadFile(target), "new image");
    EXPECT_EQ(Mode(target), 0755u) << "umask " << std::oct << mask;
  }
#endif
}

TEST(ReplaceExecutable, DirectoryInASideFilesPlaceIsAClearError) {
  for (const std::string side : {".tool.new", ".tool.old"}) {
    // The empty directory matters as well: a plain remove call could delete it without an error.
    for (bool with_content : {false, true}) {
      TempDir dir;
      const std::string target = dir / "tool";
      WriteFile(target, "old image");
      std::filesystem::create_directory(corvane::testing::U8Path(dir / side));
      if (with_content) WriteFile(dir / side + "/keep", "someone's file");
      Error err = ReplaceExecutable(target, "new image", HostFileOps());
      EXPECT_EQ(err.message(), "cannot replace the executable: " + (dir / side) +
                                   " is a directory; remove it and run the update again")
          << side;
      // The kind of error can still be tested although the message has been reworded for the user.
      EXPECT_TRUE(err.Is(ErrIsDirectory())) << side;
      EXPECT_EQ(ReadFile(target), "old image") << side;
      EXPECT_EQ(Listing(dir.path()), side + " tool") << side;  // no staging file left
      EXPECT_TRUE(std::filesystem::is_directory(corvane::testing::U8Path(dir / side))) << side;
      if (with_content) {
        EXPECT_EQ(ReadFile(dir / side + "/keep"), "someone's file");
      }
    }
  }
}

TEST(HostFileOps, ErrorsNameTheOperationAndPath) {
  TempDir dir;
  const std::string missing = dir / "no/such";
  EXPECT_EQ(HostFileOps().WriteFile(missing, "x", 0644).message(),
            "open " + missing + ": no such file or directory");
  EXPECT_EQ(HostFileOps().Rename(missing, dir / "b").message(),
            "rename " + missing + " " + (dir / "b") + ": no such file or directory");
  // Removing a path that does not exist counts as success, so side files can be cleared without
  // checking for them first.
  EXPECT_TRUE(HostFileOps().Remove(missing).ok());
  std::filesystem::create_directory(corvane::testing::U8Path(dir / "d"));
  Error dir_err = HostFileOps().Remove(dir / "d");
  // A directory is refused even when empty, and it is still there afterwards.
  EXPECT_EQ(dir_err.message(), "remove " + (dir / "d") + ": is a directory");
  EXPECT_TRUE(dir_err.Is(ErrIsDirectory()));
  EXPECT_TRUE(Exists(dir / "d"));
}

}  // namespace
}  // namespace corvane::update
