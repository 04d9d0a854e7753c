// One call to the registration service, from the start signal to the
// acknowledged reply, on a stream that is already connected.
//
// The service sends the start signal (again after each short quiet spell
// while the caller stays silent, for about as long as the wizard waits for
// it), then takes the record type, the product information (when the
// caller has one) and the fields, each acknowledged, duplicates skipped.
// The intake judges a packet before its 'Y' (see Intake for what is
// accepted): one it refuses is answered 'N', so the caller sends it again,
// and after six refused copies the call ends, the log saying why it was
// refused.
// Two errors that cancel out pass the checksum, and a record run can carry
// them (a letter of a value changed) so that no check of the run sees
// them. By default (Copies::kConfirm) what the intake's rules cannot vouch
// for (the fields, and product information of a product the maker does
// not ship) is taken only once each byte of a valid copy came the same in
// another copy, or copies damaged in different places piece it together
// (the first is answered 'N', which the caller answers with the packet
// again), but only while the caller has writes to spare: on its
// fifth copy with none confirmed the latest valid copy is taken, and the
// registration is stored marked unconfirmed (what, and why) for a
// person's review, rather than fail the buyer's call. The record type packet and the product
// information of a product the maker ships are taken on their first valid
// copy. The other rules: every packet on two equal copies (kTwo), from
// the call's first sign of damage on (kTwoOnceDamaged), or on its first
// valid copy (kOne). A packet that comes only on the caller's sixth copy
// is not taken either: the wizard sends its sixth copy as its exchange
// fails, waiting for no answer, and would report a kept registration as
// failed.
// With the registration complete it chooses the reply script by product
// and record type, fills in the caller's values and stores the
// registration together with that reply in one transaction, before the
// reply goes out: a reply never leaves for a registration that is not on
// disk. When the store fails, no reply is sent and the line is cut, so the
// caller sees its exchange fail. A copy of the caller's last packet that
// comes while the service waits for the answer to its reply means the
// caller missed that packet's 'Y': it gets the 'Y' again, then the reply.
// Once the caller acknowledges, the outcome
// becomes "completed"; otherwise it says at which step and why it ended.
// A call that ends before the registration is complete stores nothing.
//
// The session never waits longer than its time limit, and gives up within
// a poll when the stop flag is raised. A caller whose first valid packet
// header has not come within the wizard's whole wait for the start signal
// after the service's last start signal is cut then (see Session.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "modem/PacketExchanger.h"

namespace velko::modem {
class DescriptorStream;
}  // namespace velko::modem

namespace velko::service {

class RegistrationStore;
class ReplySet;

struct SessionContext {
  RegistrationStore* store = nullptr;
  const ReplySet* replies = nullptr;
  const std::atomic<bool>* stop = nullptr;  // raised when the service stops
  std::string peer;                         // stored with the registration
  int64_t limitMs = 120000;                 // the session's time limit
  // How many equal copies a packet needs before it is taken.
  modem::PacketExchanger::Copies copies = modem::PacketExchanger::Copies::kConfirm;
  // Called once, as the caller's first valid packet header comes; may be
  // empty.
  std::function<void()> progress;
};

struct SessionOutcome {
  bool completed = false;
  int64_t registrationId = 0;  // 0 when nothing was stored
  std::string text;            // "completed, registration 7 (...)" or "aborted at ..."
  // Why a call did not complete, in one word for the metrics: "refused"
  // (the intake refused a packet), "hung_up", "time_limit", "no_header"
  // (no valid packet header in time), "stopping", "line_failed", "gave_up"
  // (the exchange ran out of copies or waits), "not_stored", "error".
  std::string failure;
};

// How a call ended, as the store counts it: "completed", or its outcome's
// text up to the reason ("aborted at the field packet", "refused the
// record type packet", "aborted"), so the counts stay few.
std::string CallOutcome(const SessionOutcome& outcome);

// Runs the service's side of one call on `stream`.
SessionOutcome RunSession(modem::DescriptorStream& stream, const SessionContext& context);

// The current time as "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcNow();

}  // namespace velko::service
