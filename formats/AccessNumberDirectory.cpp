#include "formats/AccessNumberDirectory.h"

#include <cstring>
#include <new>
#include <string>

namespace velko::formats {

AccessNumberList::~AccessNumberList() = default;

namespace {

bool EndsLine(char c) {
  return c == '\0' || c == '\r' || c == '\n';
}

bool IsBlank(char c) {
  return c == '\t' || c == ' ' || c == '\r' || c == '\n';
}

// Copies the column at `p` (up to a tab or the line's end) into `field`,
// keeping at most size-1 characters; returns the position after the column.
const char* ReadColumn(const char* p, char* field, size_t size) {
  size_t n = 0;
  while (!EndsLine(*p) && *p != '\t') {
    // Surplus characters are still consumed, so an overlong country, say 35 characters, is cut to
    // 29 without its tail landing in the city.
    if (n + 1 < size) field[n++] = *p;
    ++p;
  }
  field[n] = '\0';
  return p;
}

const char* SkipBlanks(const char* p) {
  while (*p != '\0' && IsBlank(*p)) ++p;
  return p;
}

}  // namespace

AccessNumberDirectory::AccessNumberDirectory() = default;

AccessNumberDirectory::AccessNumberDirectory(const char* bytes, size_t size) {
  // During construction virtual calls reach this class's ParseLine and AllocEntry, not a derived
  // override.
  LoadBytes(bytes, size);
}

AccessNumberDirectory::~AccessNumberDirectory() {
  delete[] entries_;
}

void AccessNumberDirectory::ParseLine(const char* line) {
  if (line == nullptr) return;
  // The row is taken before parsing, so a line with only a country still counts as a row.
  AccessNumberEntry* e = AllocEntry();
  if (e == nullptr) return;
  const char* p = ReadColumn(line, e->country, sizeof e->country);
  if (*p == '\0') return;
  p = SkipBlanks(p);
  if (*p == '\0') return;
  p = ReadColumn(p, e->city, sizeof e->city);
  if (*p == '\0') return;
  p = SkipBlanks(p);
  if (*p == '\0') return;
  ReadColumn(p, e->number, sizeof e->number);
}

void AccessNumberDirectory::IdleHookA(long, long, long) {}

long AccessNumberDirectory::IdleHookB(long, long) {
  return 0;
}

void AccessNumberDirectory::Fill(int level, int, const char* country, const char* city,
                                 AccessNumberList* list) {
  if (list == nullptr || count_ == 0) return;
  list->ResetContent();
  const bool byCountry = country != nullptr && *country != '\0';
  const bool byCity = city != nullptr && *city != '\0';
  // Only neighbours are compared: countries A, A, B give A, B, but A, B, A would list A twice.
  const char* last = nullptr;
  for (int i = 0; i < count_; ++i) {
    const AccessNumberEntry& e = entries_[i];
    if (byCountry && std::strcmp(country, e.country) != 0) continue;
    if (byCity && std::strcmp(city, e.city) != 0) continue;
    const char* text = level == kCityLevel ? e.city : level == kNumberLevel ? e.number : e.country;
    if (last != nullptr && std::strcmp(text, last) == 0) continue;
    list->AddString(text);
    last = text;
  }
}

void AccessNumberDirectory::Load() {}

AccessNumberEntry* AccessNumberDirectory::AllocEntry() {
  if (count_ >= capacity_) {
    // The last growth is from 32600 to 32700; a full array of 32700 is refused, which keeps the
    // 16-bit sum from overflowing.
    if (capacity_ > kMaxCapacity - kGrowStep) return nullptr;
    const int16_t grownCapacity = static_cast<int16_t>(capacity_ + kGrowStep);
    auto* grown = new (std::nothrow) AccessNumberEntry[grownCapacity];
    if (grown == nullptr) return nullptr;
    if (count_ > 0) std::memcpy(grown, entries_, sizeof(AccessNumberEntry) * count_);
    delete[] entries_;
    entries_ = grown;
    capacity_ = grownCapacity;
  }
  AccessNumberEntry* e = &entries_[count_++];
  // New rows hold indeterminate bytes; ParseLine's early returns rely on this clearing.
  std::memset(e, 0, sizeof *e);
  return e;
}

void AccessNumberDirectory::LoadBytes(const char* bytes, size_t size) {
  if (bytes == nullptr || size == 0) return;
  // The last byte is not text: it becomes the terminator of the copy.
  std::string buffer(bytes, size);
  buffer[size - 1] = '\0';
  char* p = buffer.data();
  // For "A\nB\n" the final LF becomes the terminator, so "B" ends at `end` and is still parsed.
  char* end = p + size - 1;
  while (p < end) {
    char* lf = static_cast<char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    char* stop = lf != nullptr ? lf : end;
    *stop = '\0';
    const bool empty = stop == p || (stop == p + 1 && *p == '\r');
    if (!empty) ParseLine(p);
    p = stop + 1;
  }
}

const AccessNumberEntry* AccessNumberDirectory::Entry(int index) const {
  if (index < 0 || index >= count_) return nullptr;
  return &entries_[index];
}

}  // namespace velko::formats
