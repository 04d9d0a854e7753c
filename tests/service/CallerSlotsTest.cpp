// The service's session slots shared out by caller address: the limit per
// address, a full service giving the slot of a caller still waiting for
// its first header to one from an address holding fewer calls, callers
// that made progress never cut, and calls without an address.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "service/CallerSlots.h"

using velko::service::CallerAddress;
using velko::service::CallerSlots;
using Taken = CallerSlots::Taken;

namespace {

TEST(CallerAddressTest, ThePeersAddressWithoutItsPort) {
  const std::pair<const char*, const char*> kRows[] = {
      {"127.0.0.1:5000", "127.0.0.1"},
      {"10.20.30.40:1", "10.20.30.40"},
      {"[::1]:5000", "::1"},
      {"[2001:db8::7]:7301", "2001:db8::7"},
      {"[::ffff:192.0.2.9]:40000", "192.0.2.9"},  // an IPv4 caller on a dual-stack listener
      {"[::ffff:1]:4", "::ffff:1"},               // no IPv4 address in it
  };
  for (const auto& [peer, address] : kRows) EXPECT_EQ(CallerAddress(peer), address) << peer;
}

// Slots under test, with each call's ticket and how often it was cut.
class Slots {
 public:
  Slots(int slots, int perAddress) : slots_(slots, perAddress) {}
  // Takes a slot for call `name` from `address`.
  Taken Take(const std::string& name, const std::string& address) {
    int64_t ticket = 0;
    const Taken taken = slots_.Take(
        address, [this, name] { ++cuts_[name]; }, &ticket);
    if (taken == Taken::kYes) tickets_[name] = ticket;
    return taken;
  }
  int Cuts(const std::string& name) { return cuts_[name]; }
  void Progress(const std::string& name) { slots_.Progress(tickets_.at(name)); }
  bool Release(const std::string& name) { return slots_.Release(tickets_.at(name)); }
  CallerSlots& Raw() { return slots_; }

 private:
  CallerSlots slots_;
  std::map<std::string, int64_t> tickets_;
  std::map<std::string, int> cuts_;
};

TEST(CallerSlotsTest, OneAddressHoldsAtMostItsLimitAndOthersStillGetIn) {
  Slots s(10, 2);
  EXPECT_EQ(s.Take("a1", "10.0.0.1"), Taken::kYes);
  EXPECT_EQ(s.Take("a2", "10.0.0.1"), Taken::kYes);
  EXPECT_EQ(s.Take("a3", "10.0.0.1"), Taken::kAddressFull);
  EXPECT_EQ(s.Take("b1", "10.0.0.2"), Taken::kYes);
  EXPECT_EQ(s.Raw().CallsFrom("10.0.0.1"), 2);
  EXPECT_EQ(s.Raw().Calls(), 3);
  // Progress does not lift the limit; an ended call does.
  s.Progress("a1");
  EXPECT_EQ(s.Take("a3", "10.0.0.1"), Taken::kAddressFull);
  EXPECT_FALSE(s.Release("a1"));
  EXPECT_EQ(s.Take("a3", "10.0.0.1"), Taken::kYes);
  EXPECT_EQ(s.Cuts("a1") + s.Cuts("a2") + s.Cuts("b1"), 0);
}

TEST(CallerSlotsTest, AFullServiceGivesTheLongestWaitingCallerOfTheBusiestAddressToAnother) {
  Slots s(5, 100);
  for (const char* name : {"a1", "a2", "a3"}) ASSERT_EQ(s.Take(name, "10.0.0.1"), Taken::kYes);
  for (const char* name : {"b1", "b2"}) ASSERT_EQ(s.Take(name, "10.0.0.2"), Taken::kYes);
  // b holds 2, a 3: a call of b would not even them out.
  EXPECT_EQ(s.Take("b3", "10.0.0.2"), Taken::kAllFull);
  // A new address: a's longest waiting caller goes.
  EXPECT_EQ(s.Take("c1", "10.0.0.3"), Taken::kYes);
  EXPECT_EQ(s.Cuts("a1"), 1);
  EXPECT_EQ(s.Raw().Calls(), 5);
  EXPECT_EQ(s.Raw().CallsFrom("10.0.0.1"), 2);
  // Now a holds 2, b 2, c 1: nobody holds two more than c.
  EXPECT_EQ(s.Take("c2", "10.0.0.3"), Taken::kAllFull);
  EXPECT_EQ(s.Take("d1", "10.0.0.4"), Taken::kYes);  // from a 2 or b 2 to d 0
  EXPECT_EQ(s.Cuts("a2") + s.Cuts("b1"), 1);
  // The cut calls end later and say they were cut; the count is not
  // given back twice.
  EXPECT_TRUE(s.Release("a1"));
  EXPECT_EQ(s.Raw().Calls(), 5);
  for (const char* name : {"a3", "b2", "c1", "d1"}) EXPECT_EQ(s.Cuts(name), 0) << name;
}

TEST(CallerSlotsTest, CallersThatSentAHeaderAndThoseOfTheSameAddressAreNeverCut) {
  Slots s(4, 100);
  for (const char* name : {"a1", "a2", "a3", "a4"})
    ASSERT_EQ(s.Take(name, "10.0.0.1"), Taken::kYes);
  // A crowd of one address cannot push out its own callers.
  EXPECT_EQ(s.Take("a5", "10.0.0.1"), Taken::kAllFull);
  for (const char* name : {"a1", "a2", "a3", "a4"}) s.Progress(name);
  EXPECT_EQ(s.Take("b1", "10.0.0.2"), Taken::kAllFull);
  for (const char* name : {"a1", "a2", "a3", "a4"}) EXPECT_EQ(s.Cuts(name), 0) << name;
  // Once a call ends its cut is never called, even when its slot is wanted.
  EXPECT_FALSE(s.Release("a1"));
  EXPECT_EQ(s.Take("b1", "10.0.0.2"), Taken::kYes);
  EXPECT_EQ(s.Take("b2", "10.0.0.2"), Taken::kAllFull);
  EXPECT_EQ(s.Cuts("a1"), 0);
}

TEST(CallerSlotsTest, CallsWithoutAnAddressCountInTheTotalAlone) {
  CallerSlots slots(3, 1);
  std::vector<int64_t> lines(3);
  for (int64_t& t : lines) EXPECT_EQ(slots.Take("", {}, &t), Taken::kYes);
  // Full of modem calls, which are never cut (they have nothing to cut
  // them with).
  int64_t caller = 0;
  EXPECT_EQ(slots.Take(
                "10.0.0.1", [] {}, &caller),
            Taken::kAllFull);
  EXPECT_FALSE(slots.Release(lines[0]));
  EXPECT_EQ(slots.Take(
                "10.0.0.1", [] {}, &caller),
            Taken::kYes);
  EXPECT_EQ(slots.Calls(), 3);
  EXPECT_EQ(slots.CallsFrom(""), 0);
}

}  // namespace
