#include "modem/PadLoginScript.h"

#include <optional>
#include <string_view>
#include <vector>

#include "modem/CommStream.h"
#include "platform/settings/Secrets.h"
#include "platform/settings/Settings.h"
#include "resources/Resources.h"

namespace velko::modem {

using namespace velko::formats;

namespace {

namespace cfg = velko::settings;

// Lines of the login script.
constexpr int kLineNui = 1;
constexpr int kLineIdentity = 2;
constexpr int kLinePassword = 3;
constexpr int kLineAddress = 9;
constexpr int kLineWakeUp = 10;
constexpr int kLineBanner = 15;
constexpr int kLinePasswordPrompt = 16;
constexpr int kLineConnected = 17;
constexpr int kLineActive = 18;
constexpr int kSettingsLines[] = {4, 5, 6};

// Hundredths of a second for a prompt, and for the call to the service.
constexpr long kPromptLimit = 300;
constexpr long kCallLimit = 1200;
constexpr long kTossAfter = 10;

// The stream's dump output is away while it lives.
class DumpDetached {
 public:
  // The present sink is remembered before it is cleared, and the destructor puts it back, on an
  // early return as well.
  explicit DumpDetached(CommStream& stream) : stream_(stream), dump_(stream.DumpOutput()) {
    stream_.SetDumpOutput(nullptr);
  }
  ~DumpDetached() { stream_.SetDumpOutput(dump_); }
  DumpDetached(const DumpDetached&) = delete;
  DumpDetached& operator=(const DumpDetached&) = delete;

 private:
  CommStream& stream_;
  HexDumpSink* dump_;
};

// The stream takes its script lines from the settings and its scrambler
// from the script while it lives.
class ScriptHooks {
 public:
  ScriptHooks(CommStream& stream, ScriptLineSource source, ScriptScrambler scrambler)
      : stream_(stream) {
    stream_.SetScriptLineSource(std::move(source));
    stream_.SetScriptScrambler(std::move(scrambler));
  }
  // The callbacks refer to the script object and its settings, so they must not stay on the stream
  // after the call that made them. They are cleared, not put back to what was there before.
  ~ScriptHooks() {
    stream_.SetScriptLineSource(nullptr);
    stream_.SetScriptScrambler(nullptr);
  }
  ScriptHooks(const ScriptHooks&) = delete;
  ScriptHooks& operator=(const ScriptHooks&) = delete;

 private:
  CommStream& stream_;
};

// The setting that supplies a line of the login script, if any.
std::string_view SettingOfLine(int line) {
  // An empty result means the line has no setting; SendScriptLine's source tests for exactly that.
  switch (line) {
    case kLineIdentity:
      return cfg::kNetworkUserId;
    case kLinePassword:
      return cfg::kNetworkPassword;
    case kLineAddress:
      return cfg::kNetworkServiceAddress;
    default:
      return {};
  }
}

}  // namespace

PadLoginScript::PadLoginScript(CommStream* stream, const velko::settings::Settings* settings)
    : stream_(stream), settings_(settings) {}

// Looked up at each use and never cached, so without settings of its own the script follows
// whatever Current returns at that moment.
const velko::settings::Settings& PadLoginScript::Config() const {
  return settings_ ? *settings_ : cfg::Current();
}

std::string PadLoginScript::ScriptText(int line) {
  auto text = velko::res::String(kScriptId);
  if (!text) return {};
  size_t start = 0;
  for (int i = 1; i < line; ++i) {
    size_t nl = text->find('\n', start);
    if (nl == std::string::npos) return {};
    start = nl + 1;
  }
  size_t end = text->find('\n', start);
  return text->substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void PadLoginScript::Scramble(std::string& text) const {
  const std::string key = Config().Get(cfg::kNetworkScramblingKey);
  cfg::ScrambleBytes(reinterpret_cast<unsigned char*>(text.data()), text.size(), key);
}

int PadLoginScript::SendScriptLine(int stringId, int line, char terminator, bool scrambled) {
  if (!stream_) return kStreamFailed;
  const cfg::Settings& settings = Config();
  ScriptLineSource source = [&settings](int id, int n) -> std::optional<std::string> {
    const std::string_view name = id == kScriptId ? SettingOfLine(n) : std::string_view{};
    if (name.empty()) return std::nullopt;
    const std::string value = settings.Get(name);
    if (name == cfg::kNetworkServiceAddress) return value;
    // The identity and the password are kept in hexadecimal; what does not
    // decode is no line at all.
    auto bytes = cfg::FromHex(value);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  };
  const std::string key = settings.Get(cfg::kNetworkScramblingKey);
  refused_ = false;
  ScriptScrambler scrambler = [this, key](unsigned char* text, size_t len) {
    if (!key.empty()) cfg::ScrambleBytes(text, len, key);
    refused_ = key.empty() || !cfg::IsPrintableText(text, len);
    return !refused_;
  };
  ScriptHooks hooks(*stream_, std::move(source), std::move(scrambler));
  return stream_->SendScriptLine(stringId, line, terminator, scrambled);
}

// Only warns; the login goes on. The trace names the file but no value from it. Run has already
// made sure that there is a stream.
void PadLoginScript::WarnWhenSecretsExposed() {
  const cfg::Settings& settings = Config();
  if (!settings.Gives(cfg::kNetworkUserId) && !settings.Gives(cfg::kNetworkPassword)) return;
  if (!settings.FileReadableByOthers()) return;
  const std::string text = "Warning: other users can read the settings file " + settings.Path() +
                           ", which holds the network user identity or password";
  stream_->Trace(text.c_str());
}

bool PadLoginScript::CheckSettings() {
  const cfg::Settings& settings = Config();
  auto fail = [this](const std::string& why) {
    const std::string text = "Network login not possible: " + why;
    stream_->Trace(text.c_str());
    return false;
  };
  const std::string key = settings.Get(cfg::kNetworkScramblingKey);
  if (key.empty()) return fail("NetworkScramblingKey is not set");
  for (std::string_view name : {cfg::kNetworkUserId, cfg::kNetworkPassword}) {
    const std::string value = settings.Get(name);
    if (value.empty()) return fail(std::string(name) + " is not set");
    auto bytes = cfg::FromHex(value);
    if (!bytes) return fail(std::string(name) + " is not hexadecimal");
    // What a PAD takes, before a word of the login goes out: the clear
    // text only here, wiped at once.
    cfg::ScrambleBytes(bytes->data(), bytes->size(), key);
    const bool printable = cfg::IsPrintableText(bytes->data(), bytes->size());
    cfg::WipeBytes(bytes->data(), bytes->size());
    if (!printable) {
      return fail(name == cfg::kNetworkUserId ? "the stored identity is no printable text"
                                              : "the stored password is no printable text");
    }
  }
  const std::string address = settings.Get(cfg::kNetworkServiceAddress);
  if (address.empty()) return fail("NetworkServiceAddress is not set");
  if (!cfg::IsPrintableText(reinterpret_cast<const unsigned char*>(address.data()), address.size()))
    return fail("NetworkServiceAddress is not one line of text");
  return true;
}

// A result of 0 from the stream means the text came; any other value ends the login. The trace
// quotes the script's own prompt, so it holds no secret.
bool PadLoginScript::WaitFor(int line, long limit) {
  const std::string text = ScriptText(line);
  if (stream_->WaitForString(text.c_str(), limit, kTossAfter) == 0) return true;
  const std::string trace = "Network login failed: no \"" + text + "\"";
  stream_->Trace(trace.c_str());
  return false;
}

int PadLoginScript::Run() {
  if (!stream_ || stream_->PadLoginEnabled() == 0) return 0;
  WarnWhenSecretsExposed();
  if (!CheckSettings()) return kLoginFailed;
  velko::formats::Clock& clock = stream_->GetClock();

  // Wake the PAD.
  SendScriptLine(kScriptId, kLineWakeUp, '\r', false);
  Delay(20, clock);
  if (!WaitFor(kLineBanner, kPromptLimit)) return kLoginFailed;

  // The identity, then the password. The dump stays away until the PAD's
  // answer to each has been read, so an echo of it is never dumped.
  Delay(20, clock);
  SendScriptLine(kScriptId, kLineNui, ' ', false);
  {
    DumpDetached quiet(*stream_);
    SendScriptLine(kScriptId, kLineIdentity, '\r', true);
    if (refused_) {
      stream_->Trace("Network login not possible: the stored identity is no printable text");
      return kLoginFailed;
    }
    Delay(10, clock);
    if (!WaitFor(kLinePasswordPrompt, kPromptLimit)) return kLoginFailed;
  }
  {
    DumpDetached quiet(*stream_);
    SendScriptLine(kScriptId, kLinePassword, '\r', true);
    if (refused_) {
      stream_->Trace("Network login not possible: the stored password is no printable text");
      return kLoginFailed;
    }
    if (!WaitFor(kLineActive, kPromptLimit)) return kLoginFailed;
  }

  // The PAD's settings (lines 7 and 8 of the script are not sent).
  for (int line : kSettingsLines) {
    SendScriptLine(kScriptId, line, '\r', false);
    Delay(5, clock);
    stream_->Toss(1, 100);
  }

  // The call to the service.
  SendScriptLine(kScriptId, kLineAddress, '\r', false);
  Delay(10, clock);
  if (!WaitFor(kLineConnected, kCallLimit)) return kLoginFailed;
  return 0;
}

}  // namespace velko::modem
