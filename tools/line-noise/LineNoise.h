// Line noise for one direction of a call: the bytes as the sender wrote
// them go in, the bytes the receiver gets come out, with bits flipped,
// bytes dropped, duplicated and held back at the given rates.
//
// The damage of every byte comes from a plan seeded by the run's seed, the
// call's number and the direction, and depends only on the byte's place in
// that direction: the same seed damages the same bytes of a call the same
// way, whatever the timing. A delayed byte holds back everything after it
// (the line stalls), so the order never changes.
//
// The direction also reads the bytes as sent as packets (01 00, the length,
// the rest) and reports each packet it damaged, with what it did and
// whether the damaged bytes still make a valid packet: the right start
// bytes, a length field that matches, and a checksum that adds up. That is
// what the receiver would take when the packet arrives on its own, as it
// does here, since each side sends one packet and waits for the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace velko::noise {

// Chances per byte, 0 to 1, of each kind of damage; delayMs is the longest
// a delayed byte is held back (each delay is 1 to delayMs milliseconds).
struct Rates {
  double flip = 0;
  double drop = 0;
  double duplicate = 0;
  double delay = 0;
  int delayMs = 200;
};

// What happens to one byte. A dropped byte is neither flipped nor sent
// twice.
struct ByteDamage {
  bool drop = false;
  int flipBit = -1;  // 0 to 7, -1: none
  bool duplicate = false;
  int delayMs = 0;  // 0: none
};

// Where the damage of each byte comes from.
class DamagePlan {
 public:
  virtual ~DamagePlan();
  // The damage of the next byte of the direction.
  virtual ByteDamage Next() = 0;
};

// The seeded plan: the same (seed, call, direction) always gives the same
// sequence.
std::unique_ptr<DamagePlan> SeededPlan(const Rates& rates, uint64_t seed, uint64_t call,
                                       int direction);

struct PacketReport {
  uint64_t number = 0;  // 1 for the direction's first packet
  char type = 0;        // the type byte as sent
  uint32_t length = 0;  // the length field as sent
  int flipped = 0;
  int dropped = 0;
  int duplicated = 0;
  int delayed = 0;
  bool passes = false;  // the damaged bytes still make a valid packet
};

struct DirectionTotals {
  uint64_t bytesIn = 0;   // as the sender wrote them
  uint64_t bytesOut = 0;  // as delivered
  uint64_t packets = 0;   // whole packets seen in what was sent
  uint64_t damagedPackets = 0;
  uint64_t passedPackets = 0;  // damaged, yet valid
  uint64_t looseBytes = 0;     // bytes outside any packet
  uint64_t flipped = 0, dropped = 0, duplicated = 0, delayed = 0;
};

class NoisyDirection {
 public:
  explicit NoisyDirection(std::unique_ptr<DamagePlan> plan);

  // Takes bytes the sender wrote at nowMs.
  void Take(const unsigned char* bytes, std::size_t count, int64_t nowMs);
  // Appends to out the bytes due by nowMs, in order.
  void TakeDue(int64_t nowMs, std::string* out);
  bool Pending() const { return !queue_.empty(); }
  // When the first waiting byte is due; -1 when none waits.
  int64_t NextDueMs() const;

  // The packets damaged since the last call, in order.
  std::vector<PacketReport> TakeReports();
  const DirectionTotals& Totals() const { return totals_; }

 private:
  void Emit(unsigned char byte, int64_t dueMs);
  void Frame(unsigned char sent, const ByteDamage& damage, const std::string& delivered);
  void Restart();

  std::unique_ptr<DamagePlan> plan_;
  std::deque<std::pair<unsigned char, int64_t>> queue_;
  int64_t lastDueMs_ = 0;
  DirectionTotals totals_;
  // The packet being read from what was sent, and what became of it.
  std::string sent_, delivered_;
  PacketReport current_;
  std::vector<PacketReport> reports_;
};

// True when `bytes` are one valid packet: 01 00, a length field plus 8
// equal to their size, and the checksum in the last two bytes.
bool IsWholeValidPacket(const std::string& bytes);

// A rate as written on a command line: "1/10000", "0.0001" or "1e-4";
// false unless it is a number from 0 to 1.
bool ParseRate(const std::string& text, double* rate);

}  // namespace velko::noise
