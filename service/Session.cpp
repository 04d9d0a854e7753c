#include "service/Session.h"

#include <ctime>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "modem/DescriptorStream.h"
#include "modem/PacketExchanger.h"
#include "modem/StreamInput.h"
#include "service/Intake.h"
#include "service/replies/Bytes.h"
#include "service/replies/ReplyScript.h"
#include "service/store/RegistrationStore.h"

using namespace velko::modem;

using namespace velko::formats;

namespace velko::service {
namespace {

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A caller that missed the start signal stays silent: a wizard whose status
// line held it up while the signal came clears the line before it listens
// (it connects late and flushes what came meanwhile), and the service
// cannot see when that is over. Rather than leave it waiting for the first
// receive to time out (ten seconds and more), the signal goes again each
// time the line has been quiet for a short spell, for about as long as one
// of the wizard's waits for it. The spell is long enough for a caller that
// took the signal to be heard first: the wizard sends its first packet a
// tenth of a second after the signal has crossed (the quiet poll before
// each send), and its first byte stops the repeats. A signal that still
// comes late is swallowed by that poll, or read as an 'N' for the first
// packet, which then goes once more. The spell is also longer than the
// half-second quiet poll of a wizard that clears the line after a damaged
// signal, so that clearing ends.
constexpr int kStartRepeats = 14;
constexpr long kStartQuietTenths = 7;

void RepeatStartWhileSilent(DescriptorStream& stream, PacketExchanger& exchanger) {
  for (int repeat = 0; repeat < kStartRepeats; ++repeat) {
    for (long tenth = 0; tenth < kStartQuietTenths; ++tenth) {
      if (stream.CheckGuards() || stream.BytesWaiting() > 0 || stream.Cancelled()) return;
      DelayOrReadable(1, stream.Handle(), stream.GetClock());
    }
    if (stream.BytesWaiting() > 0) return;
    stream.Trace("Caller silent: start signal again");
    exchanger.SendNak();
  }
}

// The packet the intake took last: which the second one was is known
// once it was taken.
const char* TakenName(const Intake& intake) {
  switch (intake.Next()) {
    case Intake::Step::kSecondPacket:
      return "the record type";
    case Intake::Step::kFields:
      return "the product information";
    default:
      return "the fields";
  }
}

// A wizard waits for the start signal up to three times, each wait ending
// after about ten seconds of silence and a moment of clearing the line, and
// sends its first packet as soon as it has the signal. A caller whose first
// valid packet header has not come that long after the service's last
// start signal is no wizard (one would have given up): the call ends, and
// its slot goes to another caller. The time is for the whole header, so a
// byte now and then does not stretch it; once the header is in, the
// session's own limit holds again, and `progress` hears of it.
constexpr int64_t kFirstHeaderMs = 3 * 12000;

void AwaitFirstHeader(DescriptorStream& stream, PacketExchanger& exchanger,
                      std::function<void()> progress) {
  const int64_t sessionEnd = stream.Deadline();
  const int64_t headerBy = ProcessClockMs() + kFirstHeaderMs;
  if (sessionEnd == 0 || headerBy < sessionEnd) {
    stream.SetDeadline(headerBy, "no valid packet header within " +
                                     std::to_string(kFirstHeaderMs / 1000) +
                                     " s of the start signal");
  }
  exchanger.SetHeaderWatch(
      [&stream, sessionEnd, progress = std::move(progress), seen = false]() mutable {
        if (seen) return;
        seen = true;
        stream.SetDeadline(sessionEnd);
        if (progress) progress();
      });
}

// The metrics' word for why the exchange ended (see SessionOutcome).
std::string FailureWord(const DescriptorStream& stream) {
  if (!stream.Dropped()) return "gave_up";
  const std::string& why = stream.DropReason();
  if (why == "the caller hung up") return "hung_up";
  if (why == "the service is stopping") return "stopping";
  if (why == "the session's time limit ran out") return "time_limit";
  if (why.rfind("no valid packet header", 0) == 0) return "no_header";
  return "line_failed";
}

// Why the exchange ended: the line's fate when it was cut, else what the
// exchange gave up on.
std::string Reason(const DescriptorStream& stream, const PacketExchanger& exchanger,
                   const std::string& what) {
  if (!stream.Dropped()) return what;
  if (exchanger.LastFailure().empty()) return stream.DropReason();
  return stream.DropReason() + " (last: " + exchanger.LastFailure() + ")";
}

// The service's side of the exchange. While it waits for the answer to
// its reply, a copy of the caller's last packet means the caller never
// heard the 'Y' for it and sent it again, as it must: the copy is answered
// 'Y' again and the reply goes out again. Otherwise a lost 'Y' would fail
// a call whose registration is already kept, and the buyer's next try
// would store it twice.
//
// The intake judges each new packet before it is acknowledged: what it
// refuses is answered 'N' (a packet damaged past the checksum comes again
// whole) and never 'Y', which would tell the caller it was taken.
class ServiceExchanger final : public PacketExchanger {
 public:
  ServiceExchanger(DescriptorStream& stream, const Intake& intake)
      : PacketExchanger(true, &stream), intake_(intake) {}

  bool Takes(const PacketBuffer& packet, std::string* why) override {
    if (intake_.Check(packet, why)) {
      refusal_.clear();
      return true;
    }
    refusal_ = *why;
    return false;
  }
  // Only what the intake's rules cannot vouch for waits for a second copy.
  bool NeedsConfirming(const PacketBuffer& packet) override { return !intake_.Vouches(packet); }
  // Why the intake refused the last packet since one was taken (empty: it
  // refused none).
  const std::string& Refusal() const { return refusal_; }

  unsigned char WaitReply() override {
    if (!Stream()) return PacketBuffer::kNak;
    PacketBuffer answer;
    ReceivePacket(answer, false, false, 0);
    if (answer.IsValidPacket(false) && answer.PacketType() == PacketBuffer::kAck)
      return PacketBuffer::kAck;
    if (answer.IsValidPacket(true) && LastLength() != 0 &&
        static_cast<int32_t>(answer.LengthField()) == LastLength() &&
        answer.StoredChecksum() == LastChecksum()) {
      Trace("The caller sent its last packet again");
      SendAck();
      SetLastFailure("the caller sent its last packet again");
    } else if (answer.IsValidPacket(false) && answer.PacketType() == PacketBuffer::kNak) {
      SetLastFailure("the peer answered 'N'");
    } else {
      SetLastFailure("the answer was no valid packet");
    }
    return PacketBuffer::kNak;
  }

 private:
  const Intake& intake_;
  std::string refusal_;
};

}  // namespace

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string CallOutcome(const SessionOutcome& outcome) {
  if (outcome.completed) return kOutcomeCompleted;
  const std::size_t end = outcome.text.find_first_of(":(");
  std::string kind = outcome.text.substr(0, end);
  while (!kind.empty() && kind.back() == ' ') kind.pop_back();
  return kind.empty() ? "failed" : kind;
}

namespace {

// Takes the caller's packets until the intake has the whole
// registration, `step` naming the one awaited; false, with the outcome,
// when the intake refused one. What was taken on one valid copy is added
// to `unconfirmed`, with why.
bool TakePackets(ServiceExchanger& exchanger, Intake& intake, std::string& step,
                 std::string& unconfirmed, SessionOutcome& outcome) {
  while (!intake.Complete()) {
    step = intake.StepName();
    PacketBuffer packet;
    exchanger.ReceivePacket(packet, true, true, 0);
    // Checked before its 'Y': the intake takes it.
    std::string why;
    if (!intake.Take(packet, &why)) {
      outcome.text = "refused " + step + ": " + why;
      outcome.failure = "refused";
      return false;
    }
    if (!exchanger.Unconfirmed().empty()) {
      // The caller had no write to spare for a confirming copy: kept, and
      // marked for a person's review rather than fail the buyer's call.
      if (!unconfirmed.empty()) unconfirmed += "; ";
      unconfirmed += std::string(TakenName(intake)) + " (" + exchanger.Unconfirmed() + ")";
    }
  }
  return true;
}

// The registration taken, with its reply from the script that answers
// it; what the log line says of it in *about.
Registration Prepared(const Intake& intake, const SessionContext& context,
                      const std::string& unconfirmed, std::string* about) {
  Registration registration = intake.Taken();
  registration.receivedUtc = UtcNow();
  registration.peer = context.peer;
  registration.unconfirmed = unconfirmed;
  const ReplyScript* script =
      context.replies ? context.replies->Choose(registration.product, registration.recordType)
                      : nullptr;
  if (script) {
    registration.reply =
        RenderReply(*script, [&](std::string_view tag) { return intake.Lookup(tag); });
    registration.replyScript = BaseName(script->file);
  }
  registration.outcome = kOutcomeReplying;
  *about = "product " + ShowQuoted(registration.product) + ", type " +
           ShowQuoted(registration.recordType) + ", " +
           (script ? "reply " + registration.replyScript : "an empty reply") +
           (unconfirmed.empty() ? "" : ", unconfirmed: " + unconfirmed);
  return registration;
}

// Sends the reply and marks the stored registration completed.
void Reply(ServiceExchanger& exchanger, const Registration& registration, int64_t id,
           const SessionContext& context, const std::string& about, SessionOutcome& outcome) {
  PacketBuffer reply;
  reply.Append(registration.reply.data(), static_cast<int>(registration.reply.size()));
  reply.FinishPacket();
  exchanger.SendPacket(reply);
  std::string error;
  if (!context.store->SetOutcome(id, kOutcomeCompleted, &error)) {
    outcome.text = "completed, registration " + std::to_string(id) + " (" + about +
                   "), but its outcome could not be stored: " + error;
  } else {
    outcome.text = "completed, registration " + std::to_string(id) + " (" + about + ")";
  }
  outcome.completed = true;
}

}  // namespace

SessionOutcome RunSession(DescriptorStream& stream, const SessionContext& context) {
  SessionOutcome outcome;
  stream.SetStopFlag(context.stop);
  stream.SetDeadline(ProcessClockMs() + context.limitMs);
  Intake intake;
  ServiceExchanger exchanger(stream, intake);
  exchanger.SetCopies(context.copies);
  // The wizard's sixth copy of a packet goes out as its exchange fails.
  exchanger.SetSixthCopyUnanswered(true);
  std::string step = "the start signal";
  std::string unconfirmed;  // what was taken on one valid copy, and why
  try {
    exchanger.StartExchange();
    RepeatStartWhileSilent(stream, exchanger);
    AwaitFirstHeader(stream, exchanger, context.progress);
    if (!TakePackets(exchanger, intake, step, unconfirmed, outcome)) return outcome;
    std::string about;
    const Registration registration = Prepared(intake, context, unconfirmed, &about);

    step = "storing";
    std::string error;
    Added added;
    const int64_t id = context.store ? context.store->Add(registration, &error, &added) : 0;
    if (id == 0) {
      outcome.text = "aborted: the registration could not be stored (" +
                     (context.store ? error : std::string("no store")) + "), no reply sent";
      outcome.failure = "not_stored";
      return outcome;
    }
    outcome.registrationId = id;
    // A retry of a call the service stored is kept, and counted once.
    if (added.duplicateOf != 0)
      about += ", a copy of registration " + std::to_string(added.duplicateOf);

    step = "the reply";
    Reply(exchanger, registration, id, context, about, outcome);
  } catch (const ExchangeAborted& e) {
    const std::string reason = Reason(stream, exchanger, e.what());
    // A caller that kept sending what the intake refuses: the refusal is
    // why the call ended, however the exchange then gave out.
    outcome.text = exchanger.Refusal().empty() ? "aborted at " + step + ": " + reason
                                               : "refused " + step + ": " + exchanger.Refusal();
    outcome.failure = exchanger.Refusal().empty() ? FailureWord(stream) : "refused";
    if (outcome.registrationId != 0) {
      std::string error;
      context.store->SetOutcome(outcome.registrationId, "aborted at the reply: " + reason, &error);
      outcome.text += " (registration " + std::to_string(outcome.registrationId) + " kept" +
                      (unconfirmed.empty() ? "" : ", unconfirmed: " + unconfirmed) + ")";
    }
  } catch (const std::exception& e) {
    outcome.text = "failed at " + step + ": " + e.what();
    outcome.failure = "error";
    if (outcome.registrationId != 0) {
      std::string error;
      context.store->SetOutcome(outcome.registrationId,
                                std::string("failed at the reply: ") + e.what(), &error);
    }
  }
  return outcome;
}

}  // namespace velko::service
