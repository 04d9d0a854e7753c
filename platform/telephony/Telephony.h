// The telephony interface of the kit: ten line functions, their constants,
// structures and call-state reports, bound at run time from a provider
// library (libvelko-tapi.so; velko-tapi.dll on Windows, bound with
// LoadLibrary and GetProcAddress).
//
// The provider is loaded by name on the first call of any function; the
// name is the setting "TelephonyLibrary", else the library beside the
// program, else the one in the build tree. A library that cannot be loaded
// is remembered for the rest of the run, and every function then returns
// LINEERR_OPERATIONUNAVAIL; a function the library lacks returns it too.
//
// Reports (LINE_REPLY, LINE_CALLSTATE, LINE_CLOSE) reach the callback given
// to lineInitialize only while the UI thread pumps events (platform/pump):
// the provider queues them and never calls back from inside a line
// function. On Linux a Qt application object must exist before
// lineInitialize; on Windows the reports are window messages of the
// thread that called it.
//
// The communications handle of a connected call ("comm/datamodem" through
// lineGetID) is a descriptor (on Windows a handle, or a socket for a
// routed call) that belongs to the caller, who closes it.
#pragma once

#include <cstdint>
#include <string>

extern "C" {

using HLINEAPP = uint32_t;
using HLINE = uint32_t;
using HCALL = uint32_t;

using LINECALLBACK = void (*)(uint32_t hDevice, uint32_t dwMessage, uintptr_t dwInstance,
                              uintptr_t dwParam1, uintptr_t dwParam2, uintptr_t dwParam3);

struct LINEEXTENSIONID {
  uint32_t dwExtensionID0, dwExtensionID1, dwExtensionID2, dwExtensionID3;
};

// The fixed part of the call parameters; the caller's block may be longer
// (dwTotalSize says how long).
struct LINECALLPARAMS {
  uint32_t dwTotalSize;
  uint32_t dwBearerMode;
  uint32_t dwMinRate;
  uint32_t dwMaxRate;
  uint32_t dwMediaMode;
  uint32_t dwCallParamFlags;
  uint32_t dwAddressMode;
  uint32_t dwAddressID;
};

struct LINECALLSTATUS {
  uint32_t dwTotalSize;
  uint32_t dwNeededSize;
  uint32_t dwUsedSize;
  uint32_t dwCallState;
  uint32_t dwCallStateMode;
  uint32_t dwCallPrivilege;
  uint32_t dwCallFeatures;
};

struct VARSTRING {
  uint32_t dwTotalSize;
  uint32_t dwNeededSize;
  uint32_t dwUsedSize;
  uint32_t dwStringFormat;
  uint32_t dwStringSize;
  uint32_t dwStringOffset;
};

}  // extern "C"

namespace velko::tapi {

// Results.
inline constexpr int32_t LINEERR_ALLOCATED = static_cast<int32_t>(0x80000005);
inline constexpr int32_t LINEERR_BADDEVICEID = static_cast<int32_t>(0x80000006);
inline constexpr int32_t LINEERR_INVALCALLHANDLE = static_cast<int32_t>(0x80000018);
inline constexpr int32_t LINEERR_INVALCALLSTATE = static_cast<int32_t>(0x8000001C);
inline constexpr int32_t LINEERR_INVALLINEHANDLE = static_cast<int32_t>(0x8000002B);
inline constexpr int32_t LINEERR_INVALADDRESS = static_cast<int32_t>(0x80000024);
inline constexpr int32_t LINEERR_INVALAPPHANDLE = static_cast<int32_t>(0x80000015);
inline constexpr int32_t LINEERR_INVALPOINTER = static_cast<int32_t>(0x80000035);
inline constexpr int32_t LINEERR_INCOMPATIBLEAPIVERSION = static_cast<int32_t>(0x8000000C);
inline constexpr int32_t LINEERR_NODEVICE = static_cast<int32_t>(0x80000042);
inline constexpr int32_t LINEERR_OPERATIONFAILED = static_cast<int32_t>(0x80000048);
inline constexpr int32_t LINEERR_OPERATIONUNAVAIL = static_cast<int32_t>(0x80000049);
inline constexpr int32_t LINEERR_RESOURCEUNAVAIL = static_cast<int32_t>(0x8000004B);
inline constexpr int32_t LINEERR_STRUCTURETOOSMALL = static_cast<int32_t>(0x8000004D);
inline constexpr int32_t LINEERR_ADDRESSBLOCKED = static_cast<int32_t>(0x80000053);

// Messages.
inline constexpr uint32_t LINE_CALLSTATE = 2;
inline constexpr uint32_t LINE_CLOSE = 3;
inline constexpr uint32_t LINE_LINEDEVSTATE = 8;
inline constexpr uint32_t LINE_REPLY = 12;
inline constexpr uint32_t LINE_CREATE = 19;

// Call states.
inline constexpr uint32_t LINECALLSTATE_IDLE = 0x1;
inline constexpr uint32_t LINECALLSTATE_DIALTONE = 0x8;
inline constexpr uint32_t LINECALLSTATE_DIALING = 0x10;
inline constexpr uint32_t LINECALLSTATE_RINGBACK = 0x20;
inline constexpr uint32_t LINECALLSTATE_BUSY = 0x40;
inline constexpr uint32_t LINECALLSTATE_SPECIALINFO = 0x80;
inline constexpr uint32_t LINECALLSTATE_CONNECTED = 0x100;
inline constexpr uint32_t LINECALLSTATE_PROCEEDING = 0x200;
inline constexpr uint32_t LINECALLSTATE_DISCONNECTED = 0x4000;

// Disconnect modes (second parameter of a DISCONNECTED report).
inline constexpr uint32_t LINEDISCONNECTMODE_NORMAL = 0x1;
inline constexpr uint32_t LINEDISCONNECTMODE_UNKNOWN = 0x2;
inline constexpr uint32_t LINEDISCONNECTMODE_REJECT = 0x4;
inline constexpr uint32_t LINEDISCONNECTMODE_PICKUP = 0x8;
inline constexpr uint32_t LINEDISCONNECTMODE_FORWARDED = 0x10;
inline constexpr uint32_t LINEDISCONNECTMODE_BUSY = 0x20;
inline constexpr uint32_t LINEDISCONNECTMODE_NOANSWER = 0x40;
inline constexpr uint32_t LINEDISCONNECTMODE_BADADDRESS = 0x80;
inline constexpr uint32_t LINEDISCONNECTMODE_UNREACHABLE = 0x100;
inline constexpr uint32_t LINEDISCONNECTMODE_CONGESTION = 0x200;
inline constexpr uint32_t LINEDISCONNECTMODE_INCOMPATIBLE = 0x400;
inline constexpr uint32_t LINEDISCONNECTMODE_UNAVAIL = 0x800;
inline constexpr uint32_t LINEDISCONNECTMODE_NODIALTONE = 0x1000;

// Call privileges (third parameter of a call-state report).
inline constexpr uint32_t LINECALLPRIVILEGE_NONE = 0x1;
inline constexpr uint32_t LINECALLPRIVILEGE_MONITOR = 0x2;
inline constexpr uint32_t LINECALLPRIVILEGE_OWNER = 0x4;

inline constexpr uint32_t LINEMAPPER = 0xFFFFFFFF;
inline constexpr uint32_t LINEBEARERMODE_VOICE = 0x1;
inline constexpr uint32_t LINEMEDIAMODE_DATAMODEM = 0x10;
inline constexpr uint32_t LINEADDRESSMODE_ADDRESSID = 0x1;
inline constexpr uint32_t LINECALLSELECT_LINE = 0x1;
inline constexpr uint32_t LINECALLSELECT_ADDRESS = 0x2;
inline constexpr uint32_t LINECALLSELECT_CALL = 0x4;
inline constexpr uint32_t STRINGFORMAT_BINARY = 0x4;

int32_t lineInitialize(HLINEAPP* lineApp, void* instance, LINECALLBACK callback,
                       const char* appName, uint32_t* numDevs);
int32_t lineNegotiateAPIVersion(HLINEAPP lineApp, uint32_t deviceId, uint32_t lowVersion,
                                uint32_t highVersion, uint32_t* apiVersion,
                                LINEEXTENSIONID* extensionId);
int32_t lineOpen(HLINEAPP lineApp, uint32_t deviceId, HLINE* line, uint32_t apiVersion,
                 uint32_t extVersion, uintptr_t callbackInstance, uint32_t privileges,
                 uint32_t mediaModes, const LINECALLPARAMS* params);
// A positive request id (completed by LINE_REPLY) or a negative error.
int32_t lineMakeCall(HLINE line, HCALL* call, const char* destAddress, uint32_t countryCode,
                     const LINECALLPARAMS* params);
int32_t lineGetID(HLINE line, uint32_t addressId, HCALL call, uint32_t select, VARSTRING* deviceId,
                  const char* deviceClass);
int32_t lineGetCallStatus(HCALL call, LINECALLSTATUS* status);
int32_t lineDrop(HCALL call, const char* userUserInfo, uint32_t size);
int32_t lineDeallocateCall(HCALL call);
int32_t lineClose(HLINE line);
int32_t lineShutdown(HLINEAPP lineApp);

// How many times this run has tried to load the provider (0 or 1).
int LoadAttempts();
// The library name the binding loads (or would load): the setting
// TelephonyLibrary, else libvelko-tapi.so beside the program, else the one
// installed with it, else the build's own.
std::string LibraryName();

}  // namespace velko::tapi
