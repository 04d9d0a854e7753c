#include "modem/LineManager.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "modem/StreamInput.h"
#include "platform/settings/Settings.h"

namespace velko::modem {

using namespace velko::tapi;

namespace {

LineManager* g_current = nullptr;
LineNotifier g_notifier = nullptr;
void* g_notifierContext = nullptr;

// Each size is a multiple of four (1136 / 4 = 284 words), because the buffers are vectors of
// uint32_t and dwTotalSize reports these figures. A remainder would promise the provider more room
// than was allocated.
constexpr size_t kCallParamsBytes = 1136;
constexpr size_t kCallStatusBytes = 1060;
constexpr size_t kVarStringBytes = 1048;

}  // namespace

LineManager::LineManager() {
  g_current = this;
}

LineManager::~LineManager() {
  // Comes before g_current is cleared, so that reports arriving during the hang-up still reach
  // this manager. The comparison below leaves a newer manager registered.
  Shutdown();
  if (g_current == this) g_current = nullptr;
}

void LineManager::SetNotifier(LineNotifier notifier, void* context) {
  g_notifier = notifier;
  g_notifierContext = context;
}

LineManager* LineManager::Current() {
  return g_current;
}

std::string LineManager::ErrorText(int32_t result) {
  switch (result) {
    case 0:
      return {};
    case LINEERR_ALLOCATED:
      return "The line is unavailable or in use.  Check Control Panels if necessary.";
    case LINEERR_RESOURCEUNAVAIL:
      return "There is no line resource available. Check Control Panels if necessary.";
    case LINEERR_ADDRESSBLOCKED:
      return "The line is blocked and can't be used";
    default: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "An unknown line error has occurred %X",
                    static_cast<unsigned>(result));
      return buf;
    }
  }
}

const char* LineManager::DisconnectReason(uint32_t mode) {
  switch (mode) {
    case 1:
      return "Remote Party Disconnected";
    case 2:
      return "Disconnected: Unknown reason";
    case 4:
      return "Remote Party rejected call";
    case 8:
      return "Disconnected: Local phone picked up";
    case 16:
      return "Disconnected: Forwarded";
    case 32:
      return "Disconnected: Busy";
    case 64:
      return "Disconnected: No Answer";
    case 128:
      return "Disconnected: Bad Address";
    case 256:
      return "Disconnected: Unreachable";
    case 512:
      return "Disconnected: Congestion";
    case 1024:
      return "Disconnected: Incompatible";
    case 2048:
      return "Disconnected: Unavail";
    case 4096:
      return "Disconnected: No Dial Tone";
    default:
      return "Disconnected: LINECALLSTATE; Bad Reason";
  }
}

void LineManager::Notify(const char* text) {
  // The text is lent for the length of the call only, as some callers pass the c_str() of a
  // temporary string. A notifier that keeps it must copy it.
  if (g_notifier) g_notifier(0, text, g_notifierContext);
}

void LineManager::NotifyDropped() {
  if (g_notifier) g_notifier(kLineDroppedCode, nullptr, g_notifierContext);
}

void LineManager::TraceLine(const std::string& text) {
  if (trace_) trace_->WriteText(text.c_str(), true);
  if (verbose_) Notify(text.c_str());
}

void LineManager::TraceF(const char* format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  TraceLine(buf);
}

void LineManager::CloseCommHandle() {
  if (commHandle_ != velko::serial::kNoHandle) velko::serial::Close(commHandle_);
  commHandle_ = velko::serial::kNoHandle;
}

LINECALLPARAMS* LineManager::Params() {
  // Built on first use and then kept, so a field changed later, such as the address mode set by
  // MakeCall, stays changed for the calls that follow. The vector is not resized again, which
  // keeps the returned pointer valid.
  if (params_.empty()) {
    params_.assign(kCallParamsBytes / sizeof(uint32_t), 0);
    auto* p = reinterpret_cast<LINECALLPARAMS*>(params_.data());
    p->dwTotalSize = kCallParamsBytes;
    p->dwBearerMode = LINEBEARERMODE_VOICE;
    p->dwMinRate = 2400;
    p->dwMaxRate = 9600;
    p->dwMediaMode = LINEMEDIAMODE_DATAMODEM;
    p->dwCallParamFlags = 0;
    p->dwAddressMode = LINEADDRESSMODE_ADDRESSID;
    p->dwAddressID = 0;
  }
  return reinterpret_cast<LINECALLPARAMS*>(params_.data());
}

bool LineManager::InitLine() {
  // The session and the line are each opened only when their handle is 0. After a failed
  // negotiation or lineOpen the session stays, and the next attempt continues from there.
  if (lineApp_ == 0) {
    TraceLine("About to lineInit");
    uint32_t devices = 0;
    HLINEAPP app = 0;
    int32_t r = lineInitialize(&app, nullptr, &LineManager::CallbackFunc, "Registration Line Mgr",
                               &devices);
    if (r != 0) return false;
    lineApp_ = app;
  }
  TraceF("Got line app %lX     about to negotiate", static_cast<unsigned long>(lineApp_));
  uint32_t version = 0;
  LINEEXTENSIONID ext{};
  int32_t r = lineNegotiateAPIVersion(lineApp_, 0, 0x00010000, 0x00010004, &version, &ext);
  TraceF("Negotiated version %lX with stat %lX", static_cast<unsigned long>(version),
         static_cast<unsigned long>(static_cast<uint32_t>(r)));
  if (r != 0) return false;
  if (line_ == 0) {
    LINECALLPARAMS* params = Params();
    TraceLine("About to open line");
    HLINE line = 0;
    r = lineOpen(lineApp_, LINEMAPPER, &line, version, 0, reinterpret_cast<uintptr_t>(this),
                 LINECALLPRIVILEGE_NONE, LINEMEDIAMODE_DATAMODEM, params);
    if (r != 0) {
      const std::string text = "A phone line could not be opened";
      if (messageBox_) {
        messageBox_(text);
      } else {
        std::cerr << text << std::endl;
      }
      return false;
    }
    line_ = line;
    TraceF("Got the line %lX", static_cast<unsigned long>(line_));
  }
  return line_ != 0;
}

bool LineManager::MakeCall(const char* number) {
  TraceLine("Checking Line Available");
  if (!InitLine()) {
    Notify("There is no line available. Make sure it is not in use or check modem settings");
    return false;
  }
  Params()->dwAddressMode = 0;
  TraceLine("About to call number");
  // Cleared before lineMakeCall, because Drop leaves finished_ set and that would end the new wait
  // at once. A handleRequested_ left from the last call would keep the new one from fetching its
  // handle.
  finished_ = false;
  handleRequested_ = false;
  HCALL call = 0;
  int32_t r = lineMakeCall(line_, &call, number ? number : "", 0, Params());
  TraceF("Back from Make call stat = %lX", static_cast<unsigned long>(static_cast<uint32_t>(r)));
  // Only negative results are errors; a positive one is the number of an asynchronous request
  // whose outcome comes later as LINE_REPLY.
  if (r < 0) {
    Notify(ErrorText(r).c_str());
    return false;
  }
  call_ = call;
  return WaitForConnection();
}

bool LineManager::WaitForConnection() {
  lastReply_ = LINEERR_OPERATIONFAILED;
  const long limit =
      velko::settings::Current().GetInt("LineManager.ConnectTimeoutMs", 50000, 0, 3600 * 1000);
  const int64_t start = clock_->NowMs();
  while (!finished_) {
    if (commHandle_ != velko::serial::kNoHandle) return true;
    if (cancelFlag_ && cancelFlag_->load() != 0) break;
    // Waits for the next event (at most a tenth of a second) instead of
    // spinning; the provider's reports arrive as events. A fake clock
    // only pumps what is waiting, then moves on by the tenth.
    const int64_t step = clock_->NowMs() + 100;
    const int64_t block = clock_->BlockingWaitMs(step);
    if (block > 0) {
      velko::pump::ProcessFor(static_cast<int>(block));
    } else {
      velko::pump::ProcessPending();
      clock_->SleepUntilMs(step);
    }
    // The limit itself is still in time: with 50000 ms and steps of 100, an elapsed 50000 goes
    // round again and 50100 ends the wait. The handle is tested once more after the loop, so a
    // connection reported during the last pumping still succeeds.
    if (clock_->NowMs() - start > limit) finished_ = true;
  }
  return commHandle_ != velko::serial::kNoHandle;
}

void LineManager::Drop() {
  // Hanging up can bring callbacks that ask for Drop again; the nested request returns here and
  // the outer one finishes the work.
  if (dropping_) return;
  dropping_ = true;
  if (call_ != 0) {
    callStatus_.assign(kCallStatusBytes / sizeof(uint32_t), 0);
    auto* status = reinterpret_cast<LINECALLSTATUS*>(callStatus_.data());
    status->dwTotalSize = kCallStatusBytes;
    lineGetCallStatus(call_, status);
    if (!(status->dwCallState & LINECALLSTATE_IDLE)) lineDrop(call_, nullptr, 0);
    // A call can be deallocated only once it is idle, and lineDrop completes asynchronously, so
    // the release is retried every 100 ms, 100 times at most: ten seconds of pauses in all.
    for (int i = 0; i < 100; ++i) {
      clock_->SleepUntilMs(clock_->NowMs() + 100);
      if (lineDeallocateCall(call_) == 0) break;
    }
  }
  finished_ = true;
  call_ = 0;
  CloseCommHandle();
  dropping_ = false;
}

void LineManager::Shutdown() {
  // The order is fixed: the call lives on the line and the line in the session. Zeroed handles let
  // a repeated Shutdown skip what is already closed, and the destructor does repeat it after an
  // explicit one.
  Drop();
  if (line_ != 0) {
    lineClose(line_);
    line_ = 0;
  }
  if (lineApp_ != 0) {
    lineShutdown(lineApp_);
    lineApp_ = 0;
  }
}

void LineManager::CallbackFunc(uint32_t device, uint32_t message, uintptr_t /*instance*/,
                               uintptr_t p1, uintptr_t p2, uintptr_t p3) {
  if (g_current) g_current->OnMessage(device, message, p1, p2, p3);
}

void LineManager::OnMessage(uint32_t device, uint32_t message, uintptr_t p1, uintptr_t p2,
                            uintptr_t p3) {
  TraceF("ComCallBack  dev:%lX   msg:%lX   p1:%lX  p2:%lX  p3:%lX",
         static_cast<unsigned long>(device), static_cast<unsigned long>(message),
         static_cast<unsigned long>(p1), static_cast<unsigned long>(p2),
         static_cast<unsigned long>(p3));
  switch (message) {
    case LINE_CALLSTATE:
      OnCallState(static_cast<uint32_t>(p1), static_cast<uint32_t>(p2), static_cast<uint32_t>(p3));
      break;
    case LINE_LINEDEVSTATE:
    case LINE_CREATE:
      break;
    case LINE_CLOSE:
      // The provider has already closed the line when it sends this, so the handles are forgotten
      // without lineClose, and a later Shutdown does not close them again.
      line_ = 0;
      call_ = 0;
      Notify("Line was closed");
      NotifyDropped();
      CloseCommHandle();
      break;
    case LINE_REPLY: {
      // p2 carries the result of the asynchronous request. Zero does not yet mean a connection;
      // the wait goes on until the connected state brings a handle.
      const auto result = static_cast<int32_t>(static_cast<uint32_t>(p2));
      if (result != 0) {
        TraceF("LINE_REPLY error: %lX", static_cast<unsigned long>(static_cast<uint32_t>(p2)));
        TraceLine(ErrorText(result));
        finished_ = true;
      } else {
        TraceLine("LINE_REPLY: successfully replied.\n");
      }
      lastReply_ = result;
      replyReceived_ = true;
      break;
    }
    default:
      TraceLine("lineCallbackFunc message ignored\n");
      break;
  }
}

void LineManager::OnCallState(uint32_t state, uint32_t mode, uint32_t privilege) {
  lastCallState_ = state;
  stateSeen_ = true;
  // Zero is the usual report without a change of privilege. Any other value hangs up; after the
  // owner case the state is still handled below, after the others it is not.
  switch (privilege) {
    case 0:
      break;
    case LINECALLPRIVILEGE_MONITOR:
      TraceLine("line given monitor privilege; closing\n");
      Drop();
      return;
    case LINECALLPRIVILEGE_OWNER:
      TraceLine("line given owner privilege; closing\n");
      Drop();
      break;
    default:
      TraceLine("Unknown LINECALLPRIVILEGE message: closing\n");
      Drop();
      return;
  }
  const char* status = nullptr;
  switch (state) {
    case LINECALLSTATE_IDLE:
      // The manager holds its own copy of the handle, so it closes it.
      CloseCommHandle();
      // Released and zeroed here, so the Drop below skips its hang-up and retry loop and in effect
      // only marks the wait as finished.
      if (call_ != 0) {
        lineDeallocateCall(call_);
        call_ = 0;
      }
      Notify("Line is idle");
      NotifyDropped();
      TraceLine("Line idle\n");
      Drop();
      status = "Line is idle";
      break;
    case LINECALLSTATE_DIALTONE:
      TraceLine("Dial Tone\n");
      status = "Dial Tone";
      break;
    case LINECALLSTATE_DIALING:
      TraceLine("Dialing\n");
      status = "Dialing Call";
      break;
    case LINECALLSTATE_RINGBACK:
      TraceLine("RingBack\n");
      status = "RingBack";
      break;
    case LINECALLSTATE_BUSY:
      TraceLine("Line busy, shutting down\n");
      finished_ = true;
      Notify("Line is busy");
      Drop();
      status = "Line is busy";
      break;
    case LINECALLSTATE_SPECIALINFO:
      TraceLine("Special Info, probably couldn't dial number\n");
      finished_ = true;
      Drop();
      status = "Special Info, probably couldn't dial number";
      break;
    case LINECALLSTATE_CONNECTED:
      if (!handleRequested_) {
        // Set before the request, so a repeated connected report neither fetches a second handle
        // nor sends the text again.
        handleRequested_ = true;
        std::vector<uint32_t> buf(kVarStringBytes / sizeof(uint32_t), 0);
        auto* vs = reinterpret_cast<VARSTRING*>(buf.data());
        vs->dwTotalSize = kVarStringBytes;
        int32_t r = lineGetID(0, 0, call_, LINECALLSELECT_CALL, vs, "comm/datamodem");
        TraceLine("Connected!  Starting communications!\n");
        // Only a filled string that holds a whole handle gives one.
        if (r == 0 && vs->dwStringSize >= sizeof(int32_t) &&
            vs->dwStringOffset >= sizeof(VARSTRING) &&
            vs->dwStringOffset + sizeof(int32_t) <= kVarStringBytes) {
          int32_t fd;
          // Copied bytewise because the offset need not be aligned for an int. The last offset
          // accepted is 1044, since 1044 + 4 = 1048.
          std::memcpy(&fd, reinterpret_cast<const unsigned char*>(buf.data()) + vs->dwStringOffset,
                      sizeof fd);
          if (fd >= 0) {
            CloseCommHandle();
            commHandle_ = fd;
          }
        }
        status = "Connected";
      }
      break;
    case LINECALLSTATE_PROCEEDING:
      TraceLine("Proceeding\n");
      status = "Call is Proceeding";
      break;
    case LINECALLSTATE_DISCONNECTED:
      status = DisconnectReason(mode);
      TraceLine(std::string(status) + "\n");
      NotifyDropped();
      finished_ = true;
      Drop();
      break;
    default:
      TraceLine("Unhandled LINECALLSTATE message\n");
      break;
  }
  if (status) Notify(status);
}

}  // namespace velko::modem
