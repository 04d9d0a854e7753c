#include "tools/line-noise/LineNoise.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "formats/ByteOrder.h"
#include "formats/PacketBuffer.h"

using namespace velko::formats;

namespace velko::noise {
namespace {

constexpr std::size_t kHeadBytes = PacketBuffer::kHeadSize;
constexpr uint32_t kLongestPacket = 65536;  // a larger length field is no packet

// Moves the caller's state on by a fixed step and returns a scrambled copy of it, so repeated
// calls on one variable give a run of different words.
uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// xoshiro256**, seeded through SplitMix.
class SeededDamage : public DamagePlan {
 public:
  SeededDamage(const Rates& rates, uint64_t seed, uint64_t call, int direction) : rates_(rates) {
    // The first two results are dropped: those calls only step s on between the values xored in.
    // Direction 0 xors in nothing and 1 the whole constant, so the two ways of a call start from
    // different states.
    uint64_t s = seed;
    SplitMix(s);
    s ^= call * 0xD1B54A32D192ED03ull;
    SplitMix(s);
    s ^= static_cast<uint64_t>(direction) * 0xABC98388FB8FAC03ull;
    for (uint64_t& word : state_) word = SplitMix(s);
  }

  // Every byte takes the same five draws, damaged or not, so the damage of
  // a byte depends on its place alone.
  ByteDamage Next() override {
    // The order of the draws is part of what a seed means: swapping two of them changes the damage
    // of every seeded run.
    const double drop = Uniform(), flip = Uniform(), duplicate = Uniform(), delay = Uniform();
    const uint64_t extra = Draw();
    ByteDamage d;
    d.drop = drop < rates_.drop;
    if (!d.drop) {
      // The low three bits of extra pick the bit and the bits above them the delay, so one draw
      // serves both without tying them together.
      if (flip < rates_.flip) d.flipBit = static_cast<int>(extra & 7);
      d.duplicate = duplicate < rates_.duplicate;
    }
    // The test of delayMs also keeps the remainder from dividing by zero. With delayMs 200 and
    // extra >> 3 equal to 405, the delay is 1 + 5 = 6 ms.
    if (delay < rates_.delay && rates_.delayMs > 0)
      d.delayMs = 1 + static_cast<int>((extra >> 3) % static_cast<uint64_t>(rates_.delayMs));
    return d;
  }

 private:
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t Draw() {
    const uint64_t result = Rotl(state_[1] * 5, 7) * 9;
    const uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = Rotl(state_[3], 45);
    return result;
  }
  // In [0, 1): a rate of 1 damages every byte, 0 none.
  double Uniform() { return static_cast<double>(Draw() >> 11) * 0x1.0p-53; }

  Rates rates_;
  uint64_t state_[4];
};

// The length field of the packet being sent, once its head is in.
uint32_t LengthField(const std::string& sent) {
  return ReadBig32(sent.data() + PacketBuffer::kLengthOffset);
}

}  // namespace

DamagePlan::~DamagePlan() = default;

std::unique_ptr<DamagePlan> SeededPlan(const Rates& rates, uint64_t seed, uint64_t call,
                                       int direction) {
  return std::make_unique<SeededDamage>(rates, seed, call, direction);
}

NoisyDirection::NoisyDirection(std::unique_ptr<DamagePlan> plan) : plan_(std::move(plan)) {}

void NoisyDirection::Emit(unsigned char byte, int64_t dueMs) {
  queue_.emplace_back(byte, dueMs);
  lastDueMs_ = dueMs;
}

void NoisyDirection::Take(const unsigned char* bytes, std::size_t count, int64_t nowMs) {
  for (std::size_t i = 0; i < count; ++i) {
    const ByteDamage d = plan_->Next();
    unsigned char byte = bytes[i];
    ++totals_.bytesIn;
    // Nothing overtakes a byte held back before it.
    int64_t due = nowMs > lastDueMs_ ? nowMs : lastDueMs_;
    if (d.delayMs > 0) {
      // At nowMs 1000 with lastDueMs_ 1150, a delay of 50 still gives 1150, while a delay of 300
      // gives 1300 and moves all later bytes there too.
      due = nowMs + d.delayMs > due ? nowMs + d.delayMs : due;
      ++totals_.delayed;
    }
    std::string delivered;
    if (d.drop) {
      ++totals_.dropped;
    } else {
      if (d.flipBit >= 0) {
        byte = static_cast<unsigned char>(byte ^ (1u << d.flipBit));
        ++totals_.flipped;
      }
      delivered.assign(d.duplicate ? 2 : 1, static_cast<char>(byte));
      if (d.duplicate) ++totals_.duplicated;
    }
    for (char c : delivered) Emit(static_cast<unsigned char>(c), due);
    totals_.bytesOut += delivered.size();
    // Frame gets the byte before the flip, so packet borders follow what was sent even when the
    // damage hits a length field.
    Frame(bytes[i], d, delivered);
  }
}

void NoisyDirection::Restart() {
  sent_.clear();
  delivered_.clear();
  current_ = PacketReport{};
}

// Reads what was sent as packets. Bytes that start no packet are loose;
// they are counted, not judged.
void NoisyDirection::Frame(unsigned char sent, const ByteDamage& damage,
                           const std::string& delivered) {
  sent_.push_back(static_cast<char>(sent));
  delivered_ += delivered;
  if (damage.drop) ++current_.dropped;
  if (!damage.drop && damage.flipBit >= 0) ++current_.flipped;
  if (!damage.drop && damage.duplicate) ++current_.duplicated;
  if (damage.delayMs > 0) ++current_.delayed;

  const bool badStart = (sent_.size() == 1 && sent != 0x01) || (sent_.size() == 2 && sent != 0x00);
  const bool badLength = sent_.size() == kHeadBytes && LengthField(sent_) > kLongestPacket;
  if (badStart || badLength) {
    totals_.looseBytes += sent_.size();
    Restart();
    return;
  }
  if (sent_.size() < kHeadBytes + 2 ||
      sent_.size() < static_cast<std::size_t>(LengthField(sent_)) + 8)
    return;

  ++totals_.packets;
  current_.number = totals_.packets;
  current_.type = sent_[7];
  current_.length = LengthField(sent_);
  if (current_.flipped + current_.dropped + current_.duplicated > 0) {
    current_.passes = IsWholeValidPacket(delivered_);
    ++totals_.damagedPackets;
    if (current_.passes) ++totals_.passedPackets;
    reports_.push_back(current_);
  }
  Restart();
}

void NoisyDirection::TakeDue(int64_t nowMs, std::string* out) {
  // Due times never fall along the queue, so the first byte not yet due ends the search.
  while (!queue_.empty() && queue_.front().second <= nowMs) {
    out->push_back(static_cast<char>(queue_.front().first));
    queue_.pop_front();
  }
}

int64_t NoisyDirection::NextDueMs() const {
  return queue_.empty() ? -1 : queue_.front().second;
}

std::vector<PacketReport> NoisyDirection::TakeReports() {
  std::vector<PacketReport> out;
  out.swap(reports_);
  return out;
}

bool IsWholeValidPacket(const std::string& bytes) {
  if (bytes.size() < 10 || bytes.size() > kLongestPacket + 8) return false;
  uint32_t length = 0;
  if (!PacketBuffer::ParseHead(reinterpret_cast<const unsigned char*>(bytes.data()), &length)) {
    return false;
  }
  PacketBuffer packet;
  packet.Clear();
  packet.Append(bytes.data(), static_cast<int>(bytes.size()));
  packet.SetCheckAppended(true);
  return packet.IsValidPacket(false);
}

bool ParseRate(const std::string& text, double* rate) {
  if (text.empty() || text.size() > 40) return false;
  const std::size_t slash = text.find('/');
  auto number = [](const std::string& s, double* out) {
    if (s.empty() || s[0] == ' ' || s[0] == '+' || s[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    // Text left after the number, as in "0.5x", leaves end short of the string's end and is
    // refused.
    if (errno != 0 || end != s.c_str() + s.size() || !std::isfinite(v)) return false;
    *out = v;
    return true;
  };
  double value = 0;
  if (slash == std::string::npos) {
    if (!number(text, &value)) return false;
  } else {
    double top = 0, bottom = 0;
    if (!number(text.substr(0, slash), &top) || !number(text.substr(slash + 1), &bottom) ||
        bottom <= 0)
      return false;
    value = top / bottom;
  }
  // "3/2" passes the parsing as 1.5 and is refused here. Put this way round, the test would refuse
  // a NaN as well.
  if (!(value >= 0 && value <= 1)) return false;
  *rate = value;
  return true;
}

}  // namespace velko::noise
