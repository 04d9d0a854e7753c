#include "store/SavedDataFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/files/Folders.h"

#include "tests/support/HomeTest.h"

using namespace velko::store;

using namespace velko::formats;

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Binary mode keeps each byte as it is. A file that cannot be opened gives an empty string, not an
// error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is destroyed at the end of the statement, so the bytes are flushed and the
// file closed before the caller loads it.
void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Low byte first: 256 becomes 00 01. Negative numbers come out in two's complement, which the
// negative length case below relies on.
std::string Le16(int v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
}

// Byte builders for the records of the file.
std::string Field(const std::string& tag, const std::string& value) {
  // The 8 is the four header bytes plus a four-character tag. The value has no terminator, so
  // "Ada" gives a length of 11 and an empty value gives 8.
  return Le16(1) + Le16(static_cast<int>(8 + value.size())) + tag + value;
}
std::string Format() {
  return Le16(2) + Le16(6) + Le16(256);
}
std::string SectionStart(const std::string& codes) {
  // The length of 12 is fixed, so codes must be exactly eight characters: four for the maker
  // followed by four for the product.
  return Le16(3) + Le16(12) + codes;
}
std::string SectionEnd() {
  return Le16(4) + Le16(4);
}

// Keeps the list's order, so a comparison fails on fields in the wrong order as well as on wrong
// values.
std::vector<std::pair<std::string, std::string>> Fields(const FieldList& list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < list.Count(); ++i) out.emplace_back(list.At(i).TagText(), list.At(i).Text());
  return out;
}

std::string Path() {
  return velko::shell::DataFolder() + "/Wrenhollow.dat";
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST(SavedDataFile, FirstRunCreatesEmptyFileThenSavesFormatAndFields) {
  EXPECT_EQ(SavedDataFile::DefaultPath(),
            std::string(std::getenv("XDG_DATA_HOME")) + "/Ravencroft/Wrenhollow.dat");
  ASSERT_FALSE(fs::exists(Path()));
  {
    SavedDataFile file;
    EXPECT_TRUE(fs::exists(Path()));
    // The constructor alone creates the file, with no format record in it, and Load accepts these
    // zero bytes as an empty list.
    EXPECT_EQ(fs::file_size(Path()), 0u);
    ASSERT_TRUE(file.Load());
    EXPECT_TRUE(file.GetMainList().IsEmpty());
  }
  FieldList saved;
  saved.Set("FNAM", "Ada");
  saved.Set("SRNU", "");
  saved.Set("PCOD", "PRKD771");
  SavedDataFile file;  // a fresh object: SaveData does not read the file
  file.CopyIntoMain(saved);
  ASSERT_TRUE(file.Save());
  // The s suffix is needed because the literals hold zero bytes, which would end a plain C string.
  // SRNU is empty yet still written, as a record of length 8.
  EXPECT_EQ(Slurp(Path()), "\x02\x00\x06\x00\x00\x01"s + Field("FNAM", "Ada") +
                               "\x01\x00\x08\x00SRNU"s + Field("PCOD", "PRKD771"));
  SavedDataFile back;
  ASSERT_TRUE(back.Load());
  EXPECT_EQ(back.FormatNumber(), 256);
  EXPECT_EQ(Fields(back.GetMainList()),
            (Pairs{{"FNAM", "Ada"}, {"SRNU", ""}, {"PCOD", "PRKD771"}}));
}

TEST(SavedDataFile, SectionsLoadApartAndSaveBackByteForByte) {
  // The section stands before the main fields because Serialize writes in that order; with the
  // fields first, the byte comparison below would fail.
  const std::string bytes = Format() + SectionStart("NDRWKVRA") + Field("MFGR", "NDRW") +
                            Field("PROD", "KVRA") + Field("EXTR", "kept apart") + SectionEnd() +
                            Field("FNAM", "Ada") + Field("LNAM", "Lovelace");
  Spit(Path(), bytes);
  SavedDataFile file;
  ASSERT_TRUE(file.Load());
  EXPECT_EQ(Fields(file.GetMainList()), (Pairs{{"FNAM", "Ada"}, {"LNAM", "Lovelace"}}));
  ASSERT_EQ(file.SectionCount(), 1);
  EXPECT_EQ(Fields(file.Section(0)),
            (Pairs{{"MFGR", "NDRW"}, {"PROD", "KVRA"}, {"EXTR", "kept apart"}}));
  // Compares addresses: a lookup that matches must hand back the stored section itself, neither a
  // copy nor a second one.
  EXPECT_EQ(&file.FindOrAddSection("NDRW", "KVRA"), &file.Section(0));
  EXPECT_EQ(file.SectionCount(), 1);
  EXPECT_EQ(file.Serialize(), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  ASSERT_TRUE(file.Save());
  EXPECT_EQ(Slurp(Path()), bytes);

  // A fresh object, as the wizard's save uses, leaves the section out.
  SavedDataFile fresh;
  // Only the main list is copied over. This object never loaded the file, so its save drops the
  // section from disk.
  fresh.CopyIntoMain(file.GetMainList());
  ASSERT_TRUE(fresh.Save());
  EXPECT_EQ(Slurp(Path()), Format() + Field("FNAM", "Ada") + Field("LNAM", "Lovelace"));
}

TEST(SavedDataFile, SectionsMatchByCodePrefixAndNeedBothCodesToBeWritten) {
  SavedDataFile file(velko::shell::DataFolder() + "/sections.dat");
  FieldList& added = file.FindOrAddSection("ABCD", "WXYZ");
  EXPECT_EQ(Fields(added), (Pairs{{"MFGR", "ABCD"}, {"PROD", "WXYZ"}}));
  added.Set("MFGR", "ABCDEF");  // a longer maker value still begins with the code
  EXPECT_EQ(&file.FindOrAddSection("ABCD", "WXYZ"), &added);
  // This lookup finds no match, as ABCDEF does not begin with ABCE, and so adds the second section
  // that is counted next.
  EXPECT_NE(&file.FindOrAddSection("ABCE", "WXYZ"), &added);
  EXPECT_EQ(file.SectionCount(), 2);
  // The second section loses its PROD field and so is not written.
  FieldList& second = file.FindOrAddSection("ABCE", "WXYZ");
  FieldList without;
  without.Set("MFGR", "ABCE");
  // Clearing the list and merging in MFGR alone leaves the section without PROD, the state in
  // which Serialize skips it.
  second.RemoveAll();
  second.Merge(without);
  const std::vector<std::uint8_t> bytes = file.Serialize();
  // The start record carries just the four-character code ABCD, while the MFGR field inside keeps
  // all six characters.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), Format() + SectionStart("ABCDWXYZ") +
                                                         Field("MFGR", "ABCDEF") +
                                                         Field("PROD", "WXYZ") + SectionEnd());
}

TEST(SavedDataFile, ReadingStopsAtDamageAndKeepsWhatCameBefore) {
  const std::string good = Format() + Field("FNAM", "Ada");
  // The offset is where the unreadable record starts, or where reading ended. Format and FNAM take
  // 6 + 11 = 17 bytes, so damage after them reports 17. The section that never ends reads through
  // to 6 + 12 + 11 = 29, and its FNAM stays out of the main list. A type 9 record of length 3
  // counts as a bad length, so lengths are checked even for types that are otherwise skipped.
  struct Case {
    const char* name;
    std::string bytes;
    DataFileStop stop;
    std::size_t offset;
    Pairs main;
  } cases[] = {
      {"clean", good, DataFileStop::kEnd, good.size(), {{"FNAM", "Ada"}}},
      {"zero length",
       good + Le16(1) + Le16(0) + "LNAMxx",
       DataFileStop::kBadLength,
       good.size(),
       {{"FNAM", "Ada"}}},
      {"negative length",
       good + Le16(1) + Le16(-8) + "LNAM",
       DataFileStop::kBadLength,
       good.size(),
       {{"FNAM", "Ada"}}},
      {"length below header",
       good + Le16(9) + Le16(3) + "xxxx",
       DataFileStop::kBadLength,
       good.size(),
       {{"FNAM", "Ada"}}},
      {"runs past the end",
       good + Le16(1) + Le16(40) + "LNAMshort",
       DataFileStop::kPastEnd,
       good.size(),
       {{"FNAM", "Ada"}}},
      {"header cut", good + "\x01"s, DataFileStop::kPastEnd, good.size(), {{"FNAM", "Ada"}}},
      {"field shorter than its tag",
       good + Le16(1) + Le16(6) + "LN" + Field("X", ""),
       DataFileStop::kTooShort,
       good.size(),
       {{"FNAM", "Ada"}}},
      {"unknown type skipped",
       Le16(77) + Le16(7) + "abc" + good,
       DataFileStop::kEnd,
       7 + good.size(),
       {{"FNAM", "Ada"}}},
      {"section end without start",
       SectionEnd() + good,
       DataFileStop::kEnd,
       4 + good.size(),
       {{"FNAM", "Ada"}}},
      {"section never ended",
       Format() + SectionStart("NDRWKVRA") + Field("FNAM", "Ada"),
       DataFileStop::kEnd,
       29,
       {}},
      {"repeated tag keeps its place",
       good + Field("LNAM", "L") + Field("FNAM", "Bea"),
       DataFileStop::kEnd,
       good.size() + 9 + 11,
       {{"FNAM", "Bea"}, {"LNAM", "L"}}},
  };
  for (const auto& c : cases) {
    Spit(Path(), c.bytes);
    SavedDataFile file;
    // Load succeeds for damaged contents as well; only LastStop and LastStopOffset tell how far
    // the reading got.
    ASSERT_TRUE(file.Load()) << c.name;
    EXPECT_EQ(file.LastStop(), c.stop) << c.name;
    EXPECT_EQ(file.LastStopOffset(), c.offset) << c.name;
    EXPECT_EQ(Fields(file.GetMainList()), c.main) << c.name;
  }
}

TEST(SavedDataFile, LongValuesAreCutAndOnlyTheFirst60000BytesRead) {
  // A value of 300 characters fits the record format, but the loaded field keeps only the first
  // 255.
  const std::string longValue(300, 'v');
  std::string bytes = Format() + Field("LONG", longValue);
  // Pad with skipped records up to exactly 60000 bytes, then one field more.
  while (bytes.size() + 1000 <= 60000) bytes += Le16(9) + Le16(1000) + std::string(996, '\0');
  // The bytes so far are 6 + 308 + 59 * 1000 = 59314, so the last filler is 686 long: 4 of header
  // and 682 of zeros. Ending exactly on a record boundary makes the limit look like a normal end;
  // a record cut by it would run past the end instead.
  bytes += Le16(9) + Le16(static_cast<int>(60000 - bytes.size())) +
           std::string(60000 - bytes.size() - 4, '\0');
  ASSERT_EQ(bytes.size(), 60000u);
  bytes += Field("LATE", "beyond the limit");
  Spit(Path(), bytes);
  SavedDataFile file;
  ASSERT_TRUE(file.Load());
  EXPECT_EQ(file.LastStop(), DataFileStop::kEnd);
  EXPECT_EQ(file.LastStopOffset(), 60000u);
  EXPECT_EQ(file.GetMainList().GetValue("LONG").Text(), longValue.substr(0, 255));
  EXPECT_FALSE(file.GetMainList().Find("LATE"));
}

TEST(SavedDataFile, ShorterSaveLeavesNoOldBytes) {
  SavedDataFile first;
  for (const char* tag : {"FNAM", "LNAM", "ADR1", "CITY"}) first.GetMainList().Set(tag, "value");
  ASSERT_TRUE(first.Save());
  SavedDataFile second;
  // This object has not loaded the file, so it holds one field. Its 15 bytes replace 58, and
  // writing over the old ones without cutting the file would leave a tail.
  second.GetMainList().Set("FNAM", "x");
  ASSERT_TRUE(second.Save());
  EXPECT_EQ(Slurp(Path()), Format() + Field("FNAM", "x"));
}

TEST(SavedDataFile, FailedSaveNeverDamagesTheOldFile) {
  const std::string old = Format() + Field("FNAM", "Ada");
  struct Case {
    const char* name;
    // The faults cover the steps of a save in turn. A limit of 6 bytes lets exactly the format
    // record through, so the failure comes with a partly written result.
    velko::shell::WriteFaults faults;
  } cases[] = {{"disk full at once", {.failAfterBytes = 0}},
               {"disk full after the format number", {.failAfterBytes = 6}},
               {"flush fails", {.failSync = true}},
               {"rename fails", {.failRename = true}}};
  for (const auto& c : cases) {
    Spit(Path(), old);
    SavedDataFile file;
    ASSERT_TRUE(file.Load());
    file.GetMainList().Set("LNAM", "Lovelace");
    file.SetWriteFaults(c.faults);
    EXPECT_FALSE(file.Save()) << c.name;
    // The new field exists only in memory after the failure; on disk the old bytes must be
    // unchanged, whichever step failed.
    EXPECT_EQ(Slurp(Path()), old) << c.name;
  }
  // Nothing is left beside the file.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(velko::shell::DataFolder()), fs::directory_iterator()),
      1);
}

TEST(SavedDataFile, UnusableFileLoadsEmptyAndSavesQuietlyFail) {
  // A read-only file keeps its contents.
  const std::string old = Format() + Field("FNAM", "Ada");
  Spit(Path(), old);
  // Renaming over a file needs write permission on its folder, not on the file, so Save has to
  // respect the read-only mode itself for this to hold.
  ASSERT_EQ(chmod(Path().c_str(), 0444), 0);
  {
    SavedDataFile file;
    ASSERT_TRUE(file.Load());
    file.GetMainList().Set("FNAM", "Bea");
    EXPECT_FALSE(file.Save());
    EXPECT_EQ(Slurp(Path()), old);
  }
  // A path that cannot be read as a file, and one in a missing folder.
  const std::string folder = velko::shell::DataFolder() + "/a folder";
  fs::create_directory(folder);
  // Both paths fail to load, which leaves an empty but usable list: fields can still be set, and
  // Save reports failure by its result.
  for (const std::string& path : {folder, velko::shell::DataFolder() + "/missing/x.dat"}) {
    SavedDataFile file(path);
    EXPECT_FALSE(file.Load()) << path;
    EXPECT_TRUE(file.GetMainList().IsEmpty()) << path;
    file.GetMainList().Set("FNAM", "Bea");
    EXPECT_FALSE(file.Save()) << path;
  }
  // The failed save must not have put a file in the folder's place.
  EXPECT_TRUE(fs::is_directory(folder));
}
