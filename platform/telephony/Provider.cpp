// The telephony provider (libvelko-tapi.so): the ten line functions on a
// Hayes-compatible modem at a serial device, or on a TCP connection for a
// number that a setting routes to a host and port.
//
// Settings (read at lineInitialize from the settings file):
//   Telephony.ModemDevice     device or "COMn:" of the modem (default "COM1:")
//   Telephony.ModemBaud       port speed (default 2400)
//   Telephony.ModemInit       init commands separated by '|' (default
//                             "ATZ|ATE0V1Q0S0=0"), each answered by OK
//   Telephony.DialMode        "T" tone or "P" pulse (default "T")
//   Telephony.CommandTimeoutMs  wait for OK to one command (default 3000,
//                             1 to 3600000)
//   Telephony.DialTimeoutSeconds  silence after dialling that means no
//                             answer (default 60, 1 to 3600)
//   Telephony.GuardTimeMs     guard time around "+++" (default 1000, 0 to
//                             5100)
//   Telephony.Route.<number>  "host:port": carry calls to <number> (as
//                             dialled, or its digits alone) over TCP
//
// Everything runs on the caller's thread: the modem's handle is watched by
// the host's watches and timers (Qt's event loop on Linux, the provider's
// window messages on Windows: ProviderHost.h), and every report is queued
// for the UI thread, so it reaches the callback only while the program
// pumps events. Nothing here blocks except the hang-up, which waits out the
// modem's guard times. On Windows the provider is velko-tapi.dll.
#include <cerrno>
#include <chrono>
#include <cstring>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "formats/HayesDialect.h"
#include "platform/serial/Serial.h"
#include "platform/settings/Settings.h"
#include "platform/telephony/ProviderHost.h"
#include "platform/telephony/Telephony.h"

using namespace velko::formats;

#ifdef _WIN32
#define VELKO_EXPORT extern "C" __declspec(dllexport)
#else
#define VELKO_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using namespace velko::tapi;
namespace serial = velko::serial;

namespace {

constexpr uint32_t kApiLow = 0x00010000;
constexpr uint32_t kApiHigh = 0x00010004;

enum class Phase { kInit, kDialing, kConnected, kIdle, kDisconnected };

struct App;

struct Line {
  HLINE id = 0;
  App* app = nullptr;
  uintptr_t instance = 0;
  serial::Handle modem = serial::kNoHandle;
  bool carrierLine = false;  // DCD was raised when the call connected
};

struct Call {
  HCALL id = 0;
  Line* line = nullptr;
  bool tcp = false;
  serial::Handle fd = serial::kNoHandle;  // the modem's (not owned) or the socket (owned)
  Phase phase = Phase::kInit;
  uint32_t state = 0;
  uint32_t mode = 0;
  std::string number;
  std::vector<std::string> init;
  size_t initIndex = 0;
  ResultLineReader lines;  // the modem's output until the call connects
  std::unique_ptr<velko::tapi::host::Watch> notifier;
  std::unique_ptr<velko::tapi::host::Timer> timeout;
  std::unique_ptr<velko::tapi::host::Timer> watch;
};

struct App {
  HLINEAPP id = 0;
  LINECALLBACK callback = nullptr;
  velko::settings::Settings settings;
  std::unique_ptr<velko::tapi::host::Queue> context;  // queued reports die with it
  std::map<HLINE, std::unique_ptr<Line>> lines;
};

std::map<HLINEAPP, std::unique_ptr<App>> g_apps;
std::map<HCALL, std::unique_ptr<Call>> g_calls;
uint32_t g_nextId = 1;
int32_t g_nextRequest = 1;

App* FindApp(HLINEAPP id) {
  auto it = g_apps.find(id);
  return it == g_apps.end() ? nullptr : it->second.get();
}

Line* FindLine(HLINE id) {
  for (auto& [_, app] : g_apps) {
    auto it = app->lines.find(id);
    if (it != app->lines.end()) return it->second.get();
  }
  return nullptr;
}

Call* FindCall(HCALL id) {
  auto it = g_calls.find(id);
  return it == g_calls.end() ? nullptr : it->second.get();
}

void SleepMs(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A numeric setting held within its bounds, so no time computed from it
// can overflow (or wrap to a negative timer interval).
long SettingInt(const App* app, std::string_view name, long fallback, long low, long high) {
  return app->settings.GetInt(name, fallback, low, high);
}

constexpr long kLongestDialSeconds = 3600;
constexpr long kLongestCommandMs = 3600 * 1000;
constexpr long kLongestGuardMs = 255 * 20;  // register S12 holds at most 255 fiftieths

// Posts a report for `app` to the event queue. Reports about a call are
// dropped when the call is gone by the time they are delivered.
void Post(App* app, uint32_t device, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t p2,
          uintptr_t p3, HCALL aboutCall) {
  LINECALLBACK cb = app->callback;
  app->context->Post([=] {
    if (aboutCall != 0 && !FindCall(aboutCall)) return;
    cb(device, msg, instance, p1, p2, p3);
  });
}

void Report(Call* call, uint32_t state, uint32_t mode) {
  call->state = state;
  call->mode = mode;
  Post(call->line->app, call->id, LINE_CALLSTATE, call->line->instance, state, mode, 0, call->id);
}

void StopWatching(Call* call) {
  // This may run inside one of their own callbacks, which the host allows.
  call->notifier.reset();
  call->timeout.reset();
  call->watch.reset();
}

void Disconnect(Call* call, uint32_t reason) {
  StopWatching(call);
  call->phase = Phase::kDisconnected;
  Report(call, LINECALLSTATE_DISCONNECTED, reason);
}

bool WriteText(serial::Handle fd, const std::string& text) {
  return serial::Write(fd, text.data(), text.size(), serial::WriteTimeouts{});
}

// Reads and discards modem output for up to `ms` milliseconds, or until a
// result line of kind `until` arrived (true); kNone waits out the time.
bool Drain(serial::Handle fd, long ms, ResultKind until) {
  ResultLineReader lines;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (!serial::WaitReadable(fd, static_cast<int>(left.count()))) continue;
    char buf[128];
    long n = serial::ReadAvailable(fd, buf, sizeof buf);
    if (n <= 0) {
      SleepMs(20);
      continue;
    }
    for (long i = 0; i < n; ++i) {
      if (lines.Feed(buf[i]) && until != ResultKind::kNone &&
          ClassifyResultLine(lines.Line()).kind == until) {
        return true;
      }
    }
  }
  return false;
}

// Hangs the modem up: DTR dropped where the port has the line, then the
// escape to command mode (when a call was up) and ATH. The guard time
// before the escape is a silence kept anyway; a modem that reports NO
// CARRIER by then (the far end hung up first, as the registration service
// does once the reply is acknowledged) is back in command mode, and the
// escape, its second guard time and the wait for its OK are left out.
void HangUpModem(Call* call, bool online) {
  const App* app = call->line->app;
  serial::Handle fd = call->fd;
  if (fd == serial::kNoHandle) return;
  serial::PortState st;
  if (serial::GetState(fd, &st) && st.controlLines) {
    serial::SetDtr(fd, false);
    SleepMs(500);
    serial::SetDtr(fd, true);
  }
  const long guard = SettingInt(app, "Telephony.GuardTimeMs", 1000, 0, kLongestGuardMs);
  if (online) {
    // The modem times the silence from when it took the last byte, which
    // may be a little after we wrote it: wait a little longer than the guard.
    if (!Drain(fd, guard + 50, ResultKind::kNoCarrier)) {
      WriteText(fd, kEscape);
      SleepMs(guard);
      Drain(fd, guard + 500, ResultKind::kOk);
    }
  } else {
    WriteText(fd, kCommandEnd);  // any character ends a dial in progress
    Drain(fd, 300, ResultKind::kNone);
  }
  WriteText(fd, CommandLine("H"));
  Drain(fd, 2000, ResultKind::kOk);
}

void HangUp(Call* call) {
  StopWatching(call);
  if (call->tcp) {
    if (call->fd != serial::kNoHandle) {
      velko::tapi::host::CloseConnection(call->fd);
      call->fd = serial::kNoHandle;
    }
  } else if (call->phase == Phase::kInit || call->phase == Phase::kDialing ||
             call->phase == Phase::kConnected) {
    HangUpModem(call, call->phase == Phase::kConnected);
  }
  call->phase = Phase::kIdle;
  call->state = LINECALLSTATE_IDLE;
  call->mode = 0;
}

void StartTimeout(Call* call, long ms, void (*onTimeout)(HCALL)) {
  if (!call->timeout) {
    HCALL id = call->id;
    call->timeout = std::make_unique<velko::tapi::host::Timer>([id, onTimeout] { onTimeout(id); });
  }
  call->timeout->Start(ms, false);
}

// Carrier watch of a connected call: the carrier line where the port has
// one, else the other side hanging up. Pending input keeps the call up
// until the program has read it.
void WatchCarrier(HCALL id) {
  Call* call = FindCall(id);
  if (!call || call->phase != Phase::kConnected) return;
  bool lost = false;
  if (!call->tcp && call->line->carrierLine) {
    uint32_t bits = 0;
    lost = serial::ModemStatus(call->fd, &bits) && !(bits & serial::kRlsd);
  } else {
    lost = velko::tapi::host::PeerHungUp(call->fd);
  }
  if (lost) Disconnect(call, LINEDISCONNECTMODE_NORMAL);
}

void Connected(Call* call) {
  StopWatching(call);
  call->phase = Phase::kConnected;
  if (!call->tcp) {
    uint32_t bits = 0;
    call->line->carrierLine = serial::ModemStatus(call->fd, &bits) && (bits & serial::kRlsd);
  }
  HCALL id = call->id;
  call->watch = std::make_unique<velko::tapi::host::Timer>([id] { WatchCarrier(id); });
  call->watch->Start(250, true);
  Report(call, LINECALLSTATE_CONNECTED, 0);
}

void SendNextInit(Call* call);

void OnCommandTimeout(HCALL id) {
  Call* call = FindCall(id);
  if (!call) return;
  if (call->phase == Phase::kInit) {
    Disconnect(call, LINEDISCONNECTMODE_UNAVAIL);  // no modem answers
  } else if (call->phase == Phase::kDialing) {
    WriteText(call->fd, kCommandEnd);  // silence: end the dial
    Disconnect(call, LINEDISCONNECTMODE_NOANSWER);
  }
}

void Dial(Call* call) {
  const App* app = call->line->app;
  const char mode = app->settings.Get("Telephony.DialMode", "T") == "P" ? 'P' : 'T';
  call->phase = Phase::kDialing;
  Report(call, LINECALLSTATE_DIALING, 0);
  // Empty only for a number that is not dialable, which lineMakeCall refused.
  const std::string command = DialCommand(mode, call->number);
  if (command.empty() || !WriteText(call->fd, command)) {
    Disconnect(call, LINEDISCONNECTMODE_UNAVAIL);
    return;
  }
  StartTimeout(call,
               SettingInt(app, "Telephony.DialTimeoutSeconds", 60, 1, kLongestDialSeconds) * 1000,
               OnCommandTimeout);
}

void SendNextInit(Call* call) {
  if (call->initIndex >= call->init.size()) {
    Dial(call);
    return;
  }
  // The setting's commands carry their own "AT".
  if (!WriteText(call->fd, CommandLine(call->init[call->initIndex++], ""))) {
    Disconnect(call, LINEDISCONNECTMODE_UNAVAIL);
    return;
  }
  StartTimeout(
      call, SettingInt(call->line->app, "Telephony.CommandTimeoutMs", 3000, 1, kLongestCommandMs),
      OnCommandTimeout);
}

// One complete line from the modem: a result moves the call on, anything
// else (an echo, a stray line) is passed over.
void OnModemLine(Call* call, const std::string& text) {
  const ResultKind result = ClassifyResultLine(text).kind;
  if (call->phase == Phase::kInit) {
    if (result == ResultKind::kOk) {
      SendNextInit(call);
    } else if (result == ResultKind::kError) {
      Disconnect(call, LINEDISCONNECTMODE_UNAVAIL);
    }
    return;
  }
  if (call->phase != Phase::kDialing) return;
  switch (result) {
    case ResultKind::kConnect:
      Connected(call);
      break;
    case ResultKind::kBusy:
      StopWatching(call);
      call->phase = Phase::kDisconnected;
      Report(call, LINECALLSTATE_BUSY, 0);
      break;
    case ResultKind::kNoCarrier:
    case ResultKind::kNoAnswer:
      Disconnect(call, LINEDISCONNECTMODE_NOANSWER);
      break;
    case ResultKind::kNoDialtone:
      Disconnect(call, LINEDISCONNECTMODE_NODIALTONE);
      break;
    case ResultKind::kError:
      Disconnect(call, LINEDISCONNECTMODE_BADADDRESS);
      break;
    case ResultKind::kOk:
    case ResultKind::kRing:
    case ResultKind::kNone:
      break;  // no outcome of the dial
  }
}

// Modem output while the call is not yet connected. Read one byte at a
// time: what follows CONNECT belongs to the program, not to us.
void OnModemReadable(HCALL id) {
  for (;;) {
    Call* call = FindCall(id);
    if (!call || (call->phase != Phase::kInit && call->phase != Phase::kDialing)) return;
    char c;
    long n = serial::ReadAvailable(call->fd, &c, 1);
    if (n <= 0) {
      if (n < 0 && errno != EAGAIN) Disconnect(call, LINEDISCONNECTMODE_UNAVAIL);
      return;
    }
    if (call->lines.Feed(c)) OnModemLine(call, call->lines.Line());
  }
}

void OnTcpTimeout(HCALL id) {
  Call* call = FindCall(id);
  if (call && call->phase == Phase::kDialing) Disconnect(call, LINEDISCONNECTMODE_NOANSWER);
}

void OnTcpWritable(HCALL id) {
  Call* call = FindCall(id);
  if (!call || call->phase != Phase::kDialing) return;
  const int err = velko::tapi::host::ConnectionOutcome(call->fd);
  if (err == 0) {
    Connected(call);
  } else if (err == ECONNREFUSED) {
    Disconnect(call, LINEDISCONNECTMODE_UNREACHABLE);
  } else {
    Disconnect(call, LINEDISCONNECTMODE_UNAVAIL);
  }
}

std::string DigitsOf(const std::string& s) {
  std::string d;
  for (char c : s) {
    if (c >= '0' && c <= '9') d += c;
  }
  return d;
}

std::optional<std::string> RouteOf(const App* app, const std::string& number) {
  if (auto r = app->settings.Find("Telephony.Route." + number)) return r;
  std::string digits = DigitsOf(number);
  if (!digits.empty()) return app->settings.Find("Telephony.Route." + digits);
  return std::nullopt;
}

}  // namespace

VELKO_EXPORT int32_t lineInitialize(HLINEAPP* lineApp, void* /*instance*/, LINECALLBACK callback,
                                    const char* /*appName*/, uint32_t* numDevs) {
  if (!lineApp || !callback || !numDevs) return LINEERR_INVALPOINTER;
  if (!velko::tapi::host::CanQueue()) return LINEERR_OPERATIONFAILED;
  auto app = std::make_unique<App>();
  app->id = g_nextId++;
  app->callback = callback;
  app->settings = velko::settings::Settings::Load();
  app->context = std::make_unique<velko::tapi::host::Queue>();
  *lineApp = app->id;
  *numDevs = 1;
  g_apps[app->id] = std::move(app);
  return 0;
}

VELKO_EXPORT int32_t lineNegotiateAPIVersion(HLINEAPP lineApp, uint32_t deviceId,
                                             uint32_t lowVersion, uint32_t highVersion,
                                             uint32_t* apiVersion, LINEEXTENSIONID* extensionId) {
  if (!FindApp(lineApp)) return LINEERR_INVALAPPHANDLE;
  if (deviceId != 0) return LINEERR_BADDEVICEID;
  if (!apiVersion) return LINEERR_INVALPOINTER;
  if (lowVersion > kApiHigh || highVersion < kApiLow) return LINEERR_INCOMPATIBLEAPIVERSION;
  *apiVersion = highVersion < kApiHigh ? highVersion : kApiHigh;
  if (extensionId) *extensionId = LINEEXTENSIONID{};
  return 0;
}

VELKO_EXPORT int32_t lineOpen(HLINEAPP lineApp, uint32_t deviceId, HLINE* line, uint32_t apiVersion,
                              uint32_t /*extVersion*/, uintptr_t callbackInstance,
                              uint32_t /*privileges*/, uint32_t mediaModes,
                              const LINECALLPARAMS* /*params*/) {
  App* app = FindApp(lineApp);
  if (!app) return LINEERR_INVALAPPHANDLE;
  if (!line) return LINEERR_INVALPOINTER;
  if (deviceId != 0 && deviceId != LINEMAPPER) return LINEERR_BADDEVICEID;
  if (apiVersion < kApiLow || apiVersion > kApiHigh) return LINEERR_INCOMPATIBLEAPIVERSION;
  if (mediaModes != 0 && !(mediaModes & LINEMEDIAMODE_DATAMODEM)) return LINEERR_RESOURCEUNAVAIL;
  for (auto& [_, l] : app->lines) {
    if (l->modem != serial::kNoHandle) return LINEERR_ALLOCATED;
  }
  auto l = std::make_unique<Line>();
  l->id = g_nextId++;
  l->app = app;
  l->instance = callbackInstance;
  std::string device = app->settings.Get("Telephony.ModemDevice", "COM1:");
  if (!device.empty()) {
    l->modem = serial::Open(device);
    if (l->modem != serial::kNoHandle) {
      serial::PortState st;
      st.baud = SettingInt(app, "Telephony.ModemBaud", 2400, 0, 115200);
      if (!serial::SetState(l->modem, st)) {
        serial::Close(l->modem);
        l->modem = serial::kNoHandle;
      }
    }
  }
  // An empty device name makes a line without a modem: it serves only the
  // numbers routed over TCP. A named modem that cannot be opened fails.
  if (!device.empty() && l->modem == serial::kNoHandle) return LINEERR_RESOURCEUNAVAIL;
  *line = l->id;
  app->lines[l->id] = std::move(l);
  return 0;
}

VELKO_EXPORT int32_t lineMakeCall(HLINE lineId, HCALL* callOut, const char* destAddress,
                                  uint32_t /*countryCode*/, const LINECALLPARAMS* /*params*/) {
  Line* line = FindLine(lineId);
  if (!line) return LINEERR_INVALLINEHANDLE;
  if (!callOut) return LINEERR_INVALPOINTER;
  std::string number = destAddress ? destAddress : "";
  if (!DialableNumber(number)) return LINEERR_INVALADDRESS;
  App* app = line->app;
  auto call = std::make_unique<Call>();
  call->id = g_nextId++;
  call->line = line;
  call->number = number;
  const int32_t request = g_nextRequest++;
  if (g_nextRequest <= 0) g_nextRequest = 1;

  if (auto route = RouteOf(app, number)) {
    const serial::Handle fd = velko::tapi::host::StartConnection(*route);
    if (fd == serial::kNoHandle) return LINEERR_RESOURCEUNAVAIL;
    call->tcp = true;
    call->fd = fd;
    Call* c = call.get();
    HCALL id = c->id;
    g_calls[id] = std::move(call);
    *callOut = id;
    Post(app, 0, LINE_REPLY, line->instance, static_cast<uintptr_t>(request), 0, 0, 0);
    c->phase = Phase::kDialing;
    Report(c, LINECALLSTATE_DIALING, 0);
    c->notifier = std::make_unique<velko::tapi::host::Watch>(
        fd, velko::tapi::host::Watch::kWritable, [id] { OnTcpWritable(id); });
    StartTimeout(c,
                 SettingInt(app, "Telephony.DialTimeoutSeconds", 60, 1, kLongestDialSeconds) * 1000,
                 OnTcpTimeout);
    return request;
  }

  if (line->modem == serial::kNoHandle) return LINEERR_RESOURCEUNAVAIL;
  for (auto& [_, other] : g_calls) {
    if (other->line == line && !other->tcp && other->phase != Phase::kIdle &&
        other->phase != Phase::kDisconnected) {
      return LINEERR_ALLOCATED;
    }
  }
  call->fd = line->modem;
  std::string init = app->settings.Get("Telephony.ModemInit", "ATZ|ATE0V1Q0S0=0");
  size_t start = 0;
  while (start <= init.size()) {
    size_t bar = init.find('|', start);
    std::string one =
        init.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (!one.empty()) call->init.push_back(one);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  Call* c = call.get();
  HCALL id = c->id;
  g_calls[id] = std::move(call);
  *callOut = id;
  Post(app, 0, LINE_REPLY, line->instance, static_cast<uintptr_t>(request), 0, 0, 0);
  // Stale output of the modem is not an answer to our commands.
  char junk[256];
  while (serial::ReadAvailable(c->fd, junk, sizeof junk) > 0) {
  }
  c->notifier = std::make_unique<velko::tapi::host::Watch>(
      c->fd, velko::tapi::host::Watch::kReadable, [id] { OnModemReadable(id); });
  SendNextInit(c);
  return request;
}

VELKO_EXPORT int32_t lineGetID(HLINE /*line*/, uint32_t /*addressId*/, HCALL callId,
                               uint32_t select, VARSTRING* deviceId, const char* deviceClass) {
  if (!deviceId || !deviceClass) return LINEERR_INVALPOINTER;
  if (select != LINECALLSELECT_CALL) return LINEERR_OPERATIONUNAVAIL;
  if (std::strcmp(deviceClass, "comm/datamodem") != 0) return LINEERR_OPERATIONUNAVAIL;
  Call* call = FindCall(callId);
  if (!call) return LINEERR_INVALCALLHANDLE;
  if (call->phase != Phase::kConnected) return LINEERR_INVALCALLSTATE;
  const char* name = call->tcp ? "tcp" : "modem";
  const uint32_t size = static_cast<uint32_t>(sizeof(int32_t) + std::strlen(name) + 1);
  const uint32_t need = static_cast<uint32_t>(sizeof(VARSTRING)) + size;
  if (deviceId->dwTotalSize < sizeof(VARSTRING)) return LINEERR_STRUCTURETOOSMALL;
  deviceId->dwNeededSize = need;
  if (deviceId->dwTotalSize < need) {
    deviceId->dwUsedSize = sizeof(VARSTRING);
    return 0;  // as the interface does: the caller sees the needed size
  }
  const int32_t fd = serial::Duplicate(call->fd);
  if (fd == serial::kNoHandle) return LINEERR_RESOURCEUNAVAIL;
  auto* base = reinterpret_cast<unsigned char*>(deviceId);
  std::memcpy(base + sizeof(VARSTRING), &fd, sizeof fd);
  std::memcpy(base + sizeof(VARSTRING) + sizeof fd, name, std::strlen(name) + 1);
  deviceId->dwUsedSize = need;
  deviceId->dwStringFormat = STRINGFORMAT_BINARY;
  deviceId->dwStringOffset = sizeof(VARSTRING);
  deviceId->dwStringSize = size;
  return 0;
}

VELKO_EXPORT int32_t lineGetCallStatus(HCALL callId, LINECALLSTATUS* status) {
  if (!status || status->dwTotalSize < sizeof(LINECALLSTATUS)) return LINEERR_STRUCTURETOOSMALL;
  Call* call = FindCall(callId);
  if (!call) return LINEERR_INVALCALLHANDLE;
  status->dwNeededSize = sizeof(LINECALLSTATUS);
  status->dwUsedSize = sizeof(LINECALLSTATUS);
  status->dwCallState = call->state == 0 ? LINECALLSTATE_DIALTONE : call->state;
  status->dwCallStateMode = call->mode;
  status->dwCallPrivilege = LINECALLPRIVILEGE_OWNER;
  status->dwCallFeatures = 0;
  return 0;
}

VELKO_EXPORT int32_t lineDrop(HCALL callId, const char* /*userUserInfo*/, uint32_t /*size*/) {
  Call* call = FindCall(callId);
  if (!call) return LINEERR_INVALCALLHANDLE;
  const int32_t request = g_nextRequest++;
  if (g_nextRequest <= 0) g_nextRequest = 1;
  HangUp(call);
  App* app = call->line->app;
  Post(app, 0, LINE_REPLY, call->line->instance, static_cast<uintptr_t>(request), 0, 0, 0);
  Report(call, LINECALLSTATE_IDLE, 0);
  return request;
}

VELKO_EXPORT int32_t lineDeallocateCall(HCALL callId) {
  Call* call = FindCall(callId);
  if (!call) return LINEERR_INVALCALLHANDLE;
  if (call->phase != Phase::kIdle) HangUp(call);
  StopWatching(call);
  g_calls.erase(callId);
  return 0;
}

VELKO_EXPORT int32_t lineClose(HLINE lineId) {
  Line* line = FindLine(lineId);
  if (!line) return LINEERR_INVALLINEHANDLE;
  for (auto it = g_calls.begin(); it != g_calls.end();) {
    if (it->second->line == line) {
      if (it->second->phase != Phase::kIdle) HangUp(it->second.get());
      StopWatching(it->second.get());
      it = g_calls.erase(it);
    } else {
      ++it;
    }
  }
  if (line->modem != serial::kNoHandle) serial::Close(line->modem);
  line->app->lines.erase(lineId);
  return 0;
}

VELKO_EXPORT int32_t lineShutdown(HLINEAPP lineApp) {
  App* app = FindApp(lineApp);
  if (!app) return LINEERR_INVALAPPHANDLE;
  std::vector<HLINE> ids;
  for (auto& [id, _] : app->lines) ids.push_back(id);
  for (HLINE id : ids) ::lineClose(id);
  g_apps.erase(lineApp);
  return 0;
}
