#include "transfer/placed_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host_files.h"
#include "transfer/local_fs.h"

namespace corvane::transfer {
namespace {

namespace stdfs = std::filesystem;
using corvane::testing::ReadWholeFile;
using corvane::testing::U8;
using corvane::testing::U8Path;
using corvane::testing::WriteWholeFile;

class PlacedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    Result<platform::Dir> held = platform::OpenDir(dir_.path());
    ASSERT_TRUE(held.ok()) << held.error().message();
    held_ = std::move(held).value();
  }
  std::string P(const std::string& rel) const { return dir_.path() + "/" + rel; }
  // PlacedFiles::Place for two files of the test directory, by their paths.
  Error Place(PlacedFiles& placed, const std::string& temp, const std::string& final_path,
              const platform::FileStat* temp_status = nullptr) const {
    return placed.Place(held_, U8(U8Path(temp).filename()), U8(U8Path(final_path).filename()),
                        temp, final_path, temp_status);
  }
  // A finished download of `data`, as the copy has it before the rename.
  std::string Temp(const std::string& data) {
    const std::string path = P("tmp" + std::to_string(next_++));
    WriteWholeFile(path, data);
    return path;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(U8Path(dir_.path()))) {
      out.push_back(U8(e.path().filename()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  corvane::testing::ScratchDir dir_{"placed_test"};
  platform::Dir held_;
  int next_ = 0;
};

TEST_F(PlacedFilesTest, AFileThisRunPutInPlaceIsNeverReplaced) {
  PlacedFiles placed;
  ASSERT_TRUE(Place(placed, Temp("UPPER"), P("Report.txt")).ok());
  // The same name again, and a second name for the same file: a hard link
  // stands in for a file system that ignores letter case, which Windows
  // file systems do by themselves.
  std::error_code ec;
  stdfs::create_hard_link(U8Path(P("Report.txt")), U8Path(P("other-name.txt")), ec);
  std::vector<std::string> names{"Report.txt"};
  if (!ec) names.push_back("other-name.txt");
#ifdef _WIN32
  names.push_back("report.txt");  // the file system's own folding
#endif
  for (const std::string& name : names) {
    const std::string tmp = Temp("lower");
    Error err = Place(placed, tmp, P(name));
    ASSERT_FALSE(err.ok()) << name;
    EXPECT_TRUE(err.Is(ErrNameTakenThisRun()));
    EXPECT_EQ(err.message(),
              "another object of this run already has that name on this file system");
    // Place renames nothing; removing the temporary file is its caller's.
    EXPECT_EQ(ReadWholeFile(tmp), "lower");
  }
  EXPECT_EQ(ReadWholeFile(P("Report.txt")), "UPPER");
}

TEST_F(PlacedFilesTest, FilesFromBeforeTheRunAndOtherNamesAreReplacedAsUsual) {
  WriteWholeFile(P("old.txt"), "before the run");
  PlacedFiles placed;
  ASSERT_TRUE(Place(placed, Temp("new"), P("old.txt")).ok());
  EXPECT_EQ(ReadWholeFile(P("old.txt")), "new");
  ASSERT_TRUE(Place(placed, Temp("a"), P("a.txt")).ok());
  ASSERT_TRUE(Place(placed, Temp("b"), P("b.txt")).ok());
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.txt", "old.txt"}));
  // A failed rename records nothing: the name stays free.
  Error missing = Place(placed, P("no-such-temp"), P("c.txt"));
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.Is(ErrNameTakenThisRun()));
  EXPECT_TRUE(Place(placed, Temp("c"), P("c.txt")).ok());
}

TEST_F(PlacedFilesTest, ThousandsOfFilesAreEachRecognisedWhateverNameReachesThem) {
  // More files than are kept unsorted at once: every one of them, early or
  // late, is still recognised, by its identity as the rename kept it or as
  // read after.
  constexpr int kFiles = 2500;
  PlacedFiles placed;
  for (int i = 0; i < kFiles; ++i) {
    const std::string tmp = Temp("f" + std::to_string(i));
    Result<platform::File> f = platform::OpenForReading(tmp);
    ASSERT_TRUE(f.ok());
    Result<platform::FileStat> st = f->Stat();
    ASSERT_TRUE(st.ok());
    f->Close();
    ASSERT_TRUE(Place(placed, tmp, P("n" + std::to_string(i)), i % 2 ? &*st : nullptr).ok()) << i;
  }
  EXPECT_EQ(placed.size(), static_cast<size_t>(kFiles));
  for (int i : {0, 1, 7, 1024, 1025, kFiles - 1}) {
    const std::string tmp = Temp("again");
    Error err = Place(placed, tmp, P("n" + std::to_string(i)));
    EXPECT_TRUE(err.Is(ErrNameTakenThisRun())) << i << ": " << err.message();
    platform::Remove(tmp);
  }
  EXPECT_TRUE(Place(placed, Temp("new"), P("fresh")).ok());
}

TEST_F(PlacedFilesTest, AFileThatIsNotPutInPlaceLeavesNothingRecorded) {
  // With its status known beforehand, as downloads give it: whatever it was
  // recorded as before the rename goes with a refusal or a failed rename,
  // so a file made later with the same number is not taken for it.
  PlacedFiles placed;
  ASSERT_TRUE(Place(placed, Temp("first"), P("first.txt")).ok());
  stdfs::create_directories(U8Path(P("a-directory/inside")));
  struct Row {
    std::string final_name;
    bool refused;
  };
  for (const Row& row : {Row{"first.txt", true}, Row{"a-directory", false}}) {
    const std::string tmp = Temp("second");
    Result<platform::File> f = platform::OpenForReading(tmp);
    ASSERT_TRUE(f.ok());
    Result<platform::FileStat> st = f->Stat();
    ASSERT_TRUE(st.ok());
    f->Close();
    Error err = Place(placed, tmp, P(row.final_name), &*st);
    ASSERT_FALSE(err.ok()) << row.final_name;
    EXPECT_EQ(err.Is(ErrNameTakenThisRun()), row.refused) << row.final_name << ": " << err.message();
    EXPECT_EQ(placed.size(), 1u) << row.final_name;
    platform::Remove(tmp);
  }
}

TEST_F(PlacedFilesTest, OfTransfersRacingForOneNameExactlyOnePlacesItsFile) {
  constexpr int kThreads = 8;
  std::vector<std::string> temps;
  for (int i = 0; i < kThreads; ++i) temps.push_back(Temp("copy " + std::to_string(i)));
  PlacedFiles placed;
  std::atomic<int> won{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      Error err = Place(placed, temps[i], P("same.txt"));
      if (err.ok()) {
        ++won;
      } else if (err.Is(ErrNameTakenThisRun())) {
        ++refused;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(refused.load(), kThreads - 1);
  // The file in place is whole: one of the copies, not a mix.
  EXPECT_EQ(ReadWholeFile(P("same.txt")).rfind("copy ", 0), 0u);
}

// The one rename path of downloads: a refused name deletes the temporary
// file and keeps the earlier object's file as it arrived.
TEST_F(PlacedFilesTest, FinishDeletesTheTemporaryFileOfARefusedName) {
  PlacedFiles placed;
  auto first = CreateDownloadFile(P("Report.txt"), dir_.path());
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->file.WriteAt(0, "UPPER").ok());
  ASSERT_TRUE(FinishDownloadFile(std::move(first.value()), &placed).ok());
  auto second = CreateDownloadFile(P("Report.txt"), dir_.path());
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(second->file.WriteAt(0, "lower").ok());
  Error err = FinishDownloadFile(std::move(second.value()), &placed);
  EXPECT_TRUE(err.Is(ErrNameTakenThisRun())) << err.message();
  EXPECT_EQ(Names(), std::vector<std::string>{"Report.txt"});
  EXPECT_EQ(ReadWholeFile(P("Report.txt")), "UPPER");
}

}  // namespace
}  // namespace corvane::transfer
