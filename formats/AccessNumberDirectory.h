// The access-number directory: the data network's dial-in numbers by country
// and city, with the service's two direct numbers in its first rows. The
// method page with the location menus creates one on its first activation
// and fills its country, city and number menus from it with Fill.
//
// The text resource "X25NUMS" holds one row per line: country, tab, city,
// tab, number (the number may be empty). Lines end in LF, optionally CR LF;
// empty lines are skipped; the resource's last byte is not text. Rows of one
// country, and of one city within it, are adjacent, which is what lets Fill
// list each country and city once.
//
// Parsing and filling are plain C++; a menu is reached only through the small
// AccessNumberList interface, so the directory is used and tested without
// widgets. Texts are single-byte and compared byte for byte. Where the text
// comes from is the program's business: the wizard's directory
// (ShippedAccessNumberDirectory) overrides Load to read its resource.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velko::formats {

// One row, a fixed 80-byte record. Each field is zero-terminated; text longer
// than a field is cut to the field's size minus one.
struct AccessNumberEntry {
  char country[30];
  char city[30];
  char number[20];
};
static_assert(sizeof(AccessNumberEntry) == 80);

// What Fill writes into: a drop-down list, or anything collecting texts.
class AccessNumberList {
 public:
  virtual ~AccessNumberList();
  // Removes every entry.
  virtual void ResetContent() = 0;
  // Appends `text` (zero-terminated) at the end, unsorted.
  virtual void AddString(const char* text) = 0;
};

class AccessNumberDirectory {
 public:
  // Column taken by Fill: cities, numbers, and countries for any other level.
  static constexpr int kCountryLevel = 0;
  static constexpr int kCityLevel = 1;
  static constexpr int kNumberLevel = 2;
  // Rows are allocated in steps of this many.
  static constexpr int16_t kGrowStep = 100;
  // The count is 16-bit: growth stops below the largest 16-bit value, and
  // later lines are dropped like lines that find no memory.
  static constexpr int16_t kMaxCapacity = 32700;

  // An empty directory; a derived directory fills it from its source.
  AccessNumberDirectory();
  // Loads `size` bytes laid out like the resource (its last byte dropped)
  // instead of the resource.
  AccessNumberDirectory(const char* bytes, size_t size);
  virtual ~AccessNumberDirectory();
  AccessNumberDirectory(const AccessNumberDirectory&) = delete;
  AccessNumberDirectory& operator=(const AccessNumberDirectory&) = delete;

  // Appends one entry parsed from the zero-terminated `line`: country up to
  // the first tab, then (after any run of tabs, blanks, CR and LF) the city up
  // to the next tab, then (after another such run) the number up to the next
  // tab. A CR or LF ends every column. Fields the line does not supply stay
  // empty. Drops the line when no entry can be had (null line, no memory).
  virtual void ParseLine(const char* line);
  // Reserved; takes three values and does nothing.
  virtual void IdleHookA(long a, long b, long c);
  // Reserved; returns 0.
  virtual long IdleHookB(long a, long b);
  // Replaces the entries of `list` with one column of the directory: the
  // cities (level 1), the numbers (level 2) or the countries (other levels)
  // of the rows matching `country` and `city` (null or empty matches every
  // row; otherwise exact, case-sensitive). A text equal to the one added just
  // before it is not added again. `reserved` is unused. Does nothing when
  // `list` is null or the directory is empty.
  virtual void Fill(int level, int reserved, const char* country, const char* city,
                    AccessNumberList* list);
  // Reads the directory's text and parses every line. The base has no
  // text of its own and adds nothing.
  virtual void Load();
  // The next free entry (all fields empty), growing the array by kGrowStep
  // when it is full; null when memory runs out or kMaxCapacity is reached,
  // with the directory unchanged.
  virtual AccessNumberEntry* AllocEntry();

  // Splits `size` bytes (the last one is not text) into lines at LF and calls
  // ParseLine for each non-empty one. A line holding only CR counts as empty.
  void LoadBytes(const char* bytes, size_t size);

  int16_t Count() const { return count_; }
  int16_t Capacity() const { return capacity_; }
  // Entry `index` (0 to Count()-1), or null.
  const AccessNumberEntry* Entry(int index) const;

 private:
  AccessNumberEntry* entries_ = nullptr;
  int16_t count_ = 0;
  int16_t capacity_ = 0;
};

}  // namespace velko::formats
