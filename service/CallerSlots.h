// The service's session slots, shared out by the caller's address, so that
// one caller, or a few, cannot take them all.
//
// A call takes a slot when it is answered and gives it back when it ends.
// Rules, in the order they are applied to a new call:
//   - one address holds at most `perAddress` calls at once; a further call
//     from it is refused;
//   - with a slot free, the call takes it;
//   - with none free, the call takes the slot of a caller still waiting:
//     one that has not sent a valid packet header yet (no wizard waits
//     long before it sends one), the one waiting longest of the address
//     holding the most calls, when that address holds at least two more
//     than the new call's. That caller is cut. So callers making progress
//     keep their slots, and a caller from an address that holds few
//     calls gets in while a few addresses hold the rest, however many
//     connections they make; a crowd of one address cannot push out
//     another caller of its own address, nor take over the others';
//   - otherwise it is refused.
// Calls on a modem line or standard input have no address: no limit of an
// address holds them, none of them is ever cut, and a new one takes a
// place like a call from an address that holds none.
// A call cut for another still runs until its session has seen the cut,
// but no longer counts.
//
// All members may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace velko::service {

// The address a peer's text ("127.0.0.1:5000", "[::1]:5000") names, as its
// calls are counted: without the port, an IPv4 address mapped into IPv6
// as the IPv4 address.
std::string CallerAddress(const std::string& peer);

class CallerSlots {
 public:
  CallerSlots(int slots, int perAddress) : slots_(slots), perAddress_(perAddress) {}
  CallerSlots(const CallerSlots&) = delete;
  CallerSlots& operator=(const CallerSlots&) = delete;

  enum class Taken { kYes, kAddressFull, kAllFull };
  // Takes a slot for a call from `address` (empty: a call without one);
  // `cut` ends that call from another thread should its slot go to another
  // caller (none: it is never cut). On kYes *ticket names the call.
  Taken Take(const std::string& address, std::function<void()> cut, int64_t* ticket);
  // The call has sent a valid packet header: its slot is its own.
  void Progress(int64_t ticket);
  // The call has ended. True when it had been cut for another caller.
  // Its `cut` is not called once this has returned.
  bool Release(int64_t ticket);

  // Calls that hold a slot now, all of them and those of one address.
  int Calls() const;
  int CallsFrom(const std::string& address) const;

 private:
  struct Call {
    std::string address;
    std::function<void()> cut;
    bool waiting = true;  // no valid packet header yet
    bool cutOff = false;
  };
  struct Address {
    int calls = 0;
    std::set<int64_t> waiting;  // tickets of its calls still waiting, oldest first
  };
  // The oldest waiting call of the address holding the most calls, when it
  // holds at least two more than `newcomer` does; 0 when there is none.
  int64_t Victim(const std::string& newcomer) const;
  void Forget(const std::string& address);

  const int slots_;
  const int perAddress_;
  mutable std::mutex lock_;
  int calls_ = 0;
  int64_t next_ = 0;
  std::map<int64_t, Call> tickets_;
  std::map<std::string, Address> addresses_;
};

}  // namespace velko::service
