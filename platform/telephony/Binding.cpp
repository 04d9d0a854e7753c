// Run-time binding of the provider library: loaded once, each function
// looked up once.
#include <string>

#include "platform/settings/Settings.h"
#include "platform/telephony/Library.h"
#include "platform/telephony/Telephony.h"

namespace velko::tapi {
namespace {

// kLoaded and kFailed are both final: a failed load is not tried again while the process runs.
enum class Load { kNotTried, kLoaded, kFailed };

Load g_load = Load::kNotTried;
void* g_library = nullptr;
int g_attempts = 0;

void* Library() {
  if (g_load == Load::kNotTried) {
    ++g_attempts;
    std::string name = LibraryName();
    g_library = library::Open(name);
    g_load = g_library ? Load::kLoaded : Load::kFailed;
  }
  return g_library;
}

// One slot per function: looked up on first use, remembered when missing.
template <typename F>
struct Slot {
  const char* name;
  bool looked = false;
  F fn = nullptr;
  F Get() {
    if (!looked) {
      void* lib = Library();
      if (!lib && g_load == Load::kFailed) return nullptr;
      looked = true;
      fn = reinterpret_cast<F>(library::Find(lib, name));
    }
    return fn;
  }
};

using InitializeFn = int32_t (*)(HLINEAPP*, void*, LINECALLBACK, const char*, uint32_t*);
using NegotiateFn = int32_t (*)(HLINEAPP, uint32_t, uint32_t, uint32_t, uint32_t*,
                                LINEEXTENSIONID*);
using OpenFn = int32_t (*)(HLINEAPP, uint32_t, HLINE*, uint32_t, uint32_t, uintptr_t, uint32_t,
                           uint32_t, const LINECALLPARAMS*);
using MakeCallFn = int32_t (*)(HLINE, HCALL*, const char*, uint32_t, const LINECALLPARAMS*);
using GetIdFn = int32_t (*)(HLINE, uint32_t, HCALL, uint32_t, VARSTRING*, const char*);
using GetCallStatusFn = int32_t (*)(HCALL, LINECALLSTATUS*);
using DropFn = int32_t (*)(HCALL, const char*, uint32_t);
using HandleFn = int32_t (*)(uint32_t);

// The strings are the unmangled names, so the library must export these functions as extern "C".
Slot<InitializeFn> s_initialize{"lineInitialize"};
Slot<NegotiateFn> s_negotiate{"lineNegotiateAPIVersion"};
Slot<OpenFn> s_open{"lineOpen"};
Slot<MakeCallFn> s_makeCall{"lineMakeCall"};
Slot<GetIdFn> s_getId{"lineGetID"};
Slot<GetCallStatusFn> s_getCallStatus{"lineGetCallStatus"};
Slot<DropFn> s_drop{"lineDrop"};
Slot<HandleFn> s_deallocate{"lineDeallocateCall"};
Slot<HandleFn> s_close{"lineClose"};
Slot<HandleFn> s_shutdown{"lineShutdown"};

}  // namespace

std::string LibraryName() {
  std::string set = velko::settings::Current().Get("TelephonyLibrary");
  if (!set.empty()) return set;
  std::string beside = library::ProgramFolder() + "/" + library::FileName();
  if (library::Exists(beside)) return beside;
#ifdef VELKO_TAPI_INSTALLED
  // An installed program: the library installed with it.
  std::string installed = library::ProgramFolder() + "/" + VELKO_TAPI_INSTALLED;
  if (library::Exists(installed)) return installed;
#endif
#ifdef VELKO_TAPI_BUILD_PATH
  return VELKO_TAPI_BUILD_PATH;
#else
  return library::FileName();
#endif
}

// Stays 0 until a line function is first used, then 1, even when the load failed.
int LoadAttempts() {
  return g_attempts;
}

// Like each wrapper below, loads the library if none has yet and turns a missing library or
// function into LINEERR_OPERATIONUNAVAIL, so callers need no separate check.
int32_t lineInitialize(HLINEAPP* lineApp, void* instance, LINECALLBACK callback,
                       const char* appName, uint32_t* numDevs) {
  auto f = s_initialize.Get();
  return f ? f(lineApp, instance, callback, appName, numDevs) : LINEERR_OPERATIONUNAVAIL;
}

// The kit's provider answers with the lower of `highVersion` and its own 0x00010004: a range of
// 0x00010003 to 0x00020000 yields 0x00010004.
int32_t lineNegotiateAPIVersion(HLINEAPP lineApp, uint32_t deviceId, uint32_t lowVersion,
                                uint32_t highVersion, uint32_t* apiVersion,
                                LINEEXTENSIONID* extensionId) {
  auto f = s_negotiate.Get();
  return f ? f(lineApp, deviceId, lowVersion, highVersion, apiVersion, extensionId)
           : LINEERR_OPERATIONUNAVAIL;
}

int32_t lineOpen(HLINEAPP lineApp, uint32_t deviceId, HLINE* line, uint32_t apiVersion,
                 uint32_t extVersion, uintptr_t callbackInstance, uint32_t privileges,
                 uint32_t mediaModes, const LINECALLPARAMS* params) {
  auto f = s_open.Get();
  return f ? f(lineApp, deviceId, line, apiVersion, extVersion, callbackInstance, privileges,
               mediaModes, params)
           : LINEERR_OPERATIONUNAVAIL;
}

// With the kit's provider a positive result is a request number, which a later LINE_REPLY repeats;
// the call's progress arrives through the callback.
int32_t lineMakeCall(HLINE line, HCALL* call, const char* destAddress, uint32_t countryCode,
                     const LINECALLPARAMS* params) {
  auto f = s_makeCall.Get();
  return f ? f(line, call, destAddress, countryCode, params) : LINEERR_OPERATIONUNAVAIL;
}

// LINEERR_OPERATIONUNAVAIL is ambiguous here, as the kit's provider also returns it for another
// `select` or device class. On success the descriptor it hands out is a duplicate, which the
// caller has to close.
int32_t lineGetID(HLINE line, uint32_t addressId, HCALL call, uint32_t select, VARSTRING* deviceId,
                  const char* deviceClass) {
  auto f = s_getId.Get();
  return f ? f(line, addressId, call, select, deviceId, deviceClass) : LINEERR_OPERATIONUNAVAIL;
}

// The caller sets dwTotalSize beforehand; the kit's provider refuses a smaller size than
// LINECALLSTATUS.
int32_t lineGetCallStatus(HCALL call, LINECALLSTATUS* status) {
  auto f = s_getCallStatus.Get();
  return f ? f(call, status) : LINEERR_OPERATIONUNAVAIL;
}

int32_t lineDrop(HCALL call, const char* userUserInfo, uint32_t size) {
  auto f = s_drop.Get();
  return f ? f(call, userUserInfo, size) : LINEERR_OPERATIONUNAVAIL;
}

int32_t lineDeallocateCall(HCALL call) {
  auto f = s_deallocate.Get();
  return f ? f(call) : LINEERR_OPERATIONUNAVAIL;
}

// The kit's provider hangs up and erases the line's calls too, so their handles end with it.
int32_t lineClose(HLINE line) {
  auto f = s_close.Get();
  return f ? f(line) : LINEERR_OPERATIONUNAVAIL;
}

// Ends the provider's session but leaves the library loaded, so a later lineInitialize uses the
// same slots.
int32_t lineShutdown(HLINEAPP lineApp) {
  auto f = s_shutdown.Get();
  return f ? f(lineApp) : LINEERR_OPERATIONUNAVAIL;
}

}  // namespace velko::tapi
