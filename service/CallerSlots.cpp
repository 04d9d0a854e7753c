#include "service/CallerSlots.h"

#include <utility>

namespace velko::service {

std::string CallerAddress(const std::string& peer) {
  std::string address = peer;
  if (!address.empty() && address[0] == '[') {
    const std::size_t close = address.find(']');
    address = address.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    // A dual-stack listener sees IPv4 callers as ::ffff:a.b.c.d.
    static const std::string kMapped = "::ffff:";
    if (address.compare(0, kMapped.size(), kMapped) == 0 &&
        address.find('.') != std::string::npos) {
      address = address.substr(kMapped.size());
    }
    return address;
  }
  const std::size_t colon = address.rfind(':');
  return colon == std::string::npos ? address : address.substr(0, colon);
}

CallerSlots::Taken CallerSlots::Take(const std::string& address, std::function<void()> cut,
                                     int64_t* ticket) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!address.empty()) {
    auto it = addresses_.find(address);
    if (it != addresses_.end() && it->second.calls >= perAddress_) return Taken::kAddressFull;
  }
  if (calls_ >= slots_) {
    const int64_t victim = Victim(address);
    if (victim == 0) return Taken::kAllFull;
    Call& v = tickets_.at(victim);
    v.cutOff = true;
    Address& from = addresses_.at(v.address);
    from.waiting.erase(victim);
    --from.calls;
    --calls_;
    v.cut();
    Forget(v.address);
  }
  *ticket = ++next_;
  Call& call = tickets_[*ticket];
  call.address = address;
  call.cut = std::move(cut);
  call.waiting = true;
  if (!address.empty()) {
    Address& a = addresses_[address];
    ++a.calls;
    if (call.cut) a.waiting.insert(*ticket);
  }
  ++calls_;
  return Taken::kYes;
}

int64_t CallerSlots::Victim(const std::string& newcomer) const {
  int newcomerCalls = 0;
  if (auto it = addresses_.find(newcomer); !newcomer.empty() && it != addresses_.end()) {
    newcomerCalls = it->second.calls;
  }
  const Address* most = nullptr;
  for (const auto& [address, a] : addresses_) {
    if (!a.waiting.empty() && (most == nullptr || a.calls > most->calls)) most = &a;
  }
  if (most == nullptr || most->calls < newcomerCalls + 2) return 0;
  return *most->waiting.begin();
}

void CallerSlots::Progress(int64_t ticket) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = tickets_.find(ticket);
  if (it == tickets_.end() || !it->second.waiting) return;
  it->second.waiting = false;
  if (!it->second.cutOff && !it->second.address.empty()) {
    addresses_.at(it->second.address).waiting.erase(ticket);
  }
}

bool CallerSlots::Release(int64_t ticket) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = tickets_.find(ticket);
  if (it == tickets_.end()) return false;
  const bool cutOff = it->second.cutOff;
  if (!cutOff) {
    --calls_;
    if (!it->second.address.empty()) {
      Address& a = addresses_.at(it->second.address);
      a.waiting.erase(ticket);
      --a.calls;
    }
  }
  const std::string address = std::move(it->second.address);
  tickets_.erase(it);
  Forget(address);
  return cutOff;
}

void CallerSlots::Forget(const std::string& address) {
  auto it = addresses_.find(address);
  if (it != addresses_.end() && it->second.calls == 0) addresses_.erase(it);
}

int CallerSlots::Calls() const {
  std::lock_guard<std::mutex> lock(lock_);
  return calls_;
}

int CallerSlots::CallsFrom(const std::string& address) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = addresses_.find(address);
  return it == addresses_.end() ? 0 : it->second.calls;
}

}  // namespace velko::service
