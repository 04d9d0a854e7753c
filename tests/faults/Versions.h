// What the fault campaigns write, known to both sides: the driver that
// writes it and the campaign that checks what a killed, limited or racing
// writer left behind. Built from the byte formats alone, so the check does
// not lean on the code under test.
//
// A data-file version k holds the same tags in the same order every time
// (FNAM "v<k>", then F000..F159), with value lengths that change from one
// version to the next (0 to 255 bytes), so a later save is sometimes much
// shorter than the one before it.
//
// A reminder of the store campaigns is "W<k>" of code "C<nn>".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velko::test::faults {

inline constexpr int kVersionTags = 160;

// The records of data-file version k (k >= 1), in file order.
inline std::vector<std::pair<std::string, std::string>> DataVersion(long k) {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("FNAM", "v" + std::to_string(k));
  for (int i = 0; i < kVersionTags; ++i) {
    char tag[5];
    tag[0] = 'F';
    tag[1] = static_cast<char>('0' + i / 100);
    tag[2] = static_cast<char>('0' + i / 10 % 10);
    tag[3] = static_cast<char>('0' + i % 10);
    tag[4] = 0;
    const unsigned long mix = static_cast<unsigned long>(k) * 2654435761ul + i * 40503ul;
    const std::size_t length = (mix >> 7) % 256;
    out.emplace_back(tag, std::string(length, static_cast<char>('a' + (k + i) % 26)));
  }
  return out;
}

// The bytes of the data file after version k was saved (k = 0: the empty
// file the wizard creates at its first start): the format-number record,
// then one field record per field (type 1, length 8 + n, tag, value), all
// numbers 16-bit little-endian.
inline std::string DataFileBytes(long k) {
  if (k <= 0) return std::string();
  std::string out = {'\x02', '\x00', '\x06', '\x00', '\x00', '\x01'};
  for (const auto& [tag, value] : DataVersion(k)) {
    const std::size_t length = 8 + value.size();
    out += '\x01';
    out += '\x00';
    out += static_cast<char>(length & 0xFF);
    out += static_cast<char>(length >> 8);
    out += tag;
    out += value;
  }
  return out;
}

// The version a data file holds: the number after "v" in FNAM, or -1 when
// the bytes are no version at all. Only a first look; the check compares
// every byte with DataFileBytes.
inline long VersionOf(const std::string& bytes) {
  if (bytes.empty()) return 0;
  const std::size_t at = bytes.find("FNAMv");
  if (at == std::string::npos) return -1;
  long k = 0;
  for (std::size_t i = at + 5; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
    k = k * 10 + (bytes[i] - '0');
  }
  return k;
}

// Reminder names and codes.
inline std::string ReminderName(long k) {
  return "W" + std::to_string(k);
}
inline std::string ReminderCode(int slot) {
  return "C" + std::string(1, static_cast<char>('0' + slot / 10 % 10)) +
         std::string(1, static_cast<char>('0' + slot % 10)) + "X";
}
// The command line every campaign reminder stores.
inline constexpr const char* kReminderCommand = "/opt/velko/bin/Velko";
// Calendar seconds of reminder k's creation in the campaigns that make
// the time a function of k (so the store's order is known).
inline constexpr std::int32_t kReminderEpoch = 1000000000;

}  // namespace velko::test::faults
