// Serial devices on Windows: the communications API on a COM port, and the
// same calls on a connected socket (a call the telephony provider routed
// over TCP), told apart by asking Winsock about the handle.
#include <windows.h>
#include <winsock2.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/serial/Serial.h"
#include "platform/settings/Settings.h"

namespace velko::serial {
namespace {

HANDLE AsHandle(Handle h) {
  return LongToHandle(h);
}

SOCKET AsSocket(Handle h) {
  return static_cast<SOCKET>(static_cast<ULONG_PTR>(static_cast<unsigned int>(h)));
}

// True when `h` is a socket (a call routed over TCP).
bool IsSocket(Handle h) {
  int type = 0;
  int size = sizeof type;
  return ::getsockopt(AsSocket(h), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size) == 0;
}

bool ToUpperEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != b[i]) return false;
  }
  return true;
}

void SetErrno(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      errno = EBUSY;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      errno = ENOENT;
      break;
    case ERROR_INVALID_HANDLE:
      errno = EBADF;
      break;
    case ERROR_INVALID_PARAMETER:
      errno = EINVAL;
      break;
    default:
      errno = EIO;
      break;
  }
}

// The ports Open opened, each with the named object that keeps every other
// opener of the kit out while it is open (the port's own driver refuses a
// second opener too; Wine's mapping of a port onto a Linux device does not).
std::mutex g_portsLock;
std::map<Handle, HANDLE> g_ports;

// The name of a device's claim, the same in every process of the session.
std::wstring ClaimName(const std::string& path) {
  std::wstring name = L"Local\\velko-serial-";
  for (char c : path)
    name += (c == '\\' || c == '/') ? L'_' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return name;
}

// Reads return at once with what is waiting; a write may take its time-outs.
bool SetTimeouts(Handle h, const WriteTimeouts& write) {
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = MAXDWORD;
  t.ReadTotalTimeoutMultiplier = 0;
  t.ReadTotalTimeoutConstant = 0;
  t.WriteTotalTimeoutMultiplier = static_cast<DWORD>(write.multiplierMs);
  t.WriteTotalTimeoutConstant = static_cast<DWORD>(write.constantMs);
  return ::SetCommTimeouts(AsHandle(h), &t);
}

// A modem-control call a device without lines refuses: it has none.
bool NoControlLines(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_FUNCTION || error == ERROR_GEN_FAILURE;
}

}  // namespace

std::string DevicePath(std::string_view portName) {
  if (portName.empty()) portName = "COM1:";
  std::string_view bare = portName;
  if (!bare.empty() && bare.back() == ':') bare.remove_suffix(1);
  if (bare.size() > 3 && ToUpperEquals(bare.substr(0, 3), "COM") &&
      bare.find_first_not_of("0123456789", 3) == std::string_view::npos) {
    const std::string com = "COM" + std::string(bare.substr(3));
    return velko::settings::Current().Get("SerialDevice." + com, "\\\\.\\" + com);
  }
  return std::string(portName);
}

Handle Open(std::string_view portName) {
  const std::string path = DevicePath(portName);
  HANDLE claim = ::CreateMutexW(nullptr, FALSE, ClaimName(path).c_str());
  if (!claim || ::GetLastError() == ERROR_ALREADY_EXISTS) {
    if (claim) ::CloseHandle(claim);
    errno = EBUSY;
    return kNoHandle;
  }
  // No sharing: a second opener (this kit or any other program) is refused
  // while the handle is open.
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    SetErrno(::GetLastError());
    ::CloseHandle(claim);
    return kNoHandle;
  }
  const Handle handle = HandleToLong(h);
  if (!SetTimeouts(handle, WriteTimeouts{})) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    ::CloseHandle(claim);
    SetErrno(error);
    return kNoHandle;
  }
  std::lock_guard<std::mutex> lock(g_portsLock);
  g_ports[handle] = claim;
  return handle;
}

Handle Duplicate(Handle h) {
  if (h == kNoHandle) {
    errno = EBADF;
    return kNoHandle;
  }
  if (IsSocket(h)) {
    WSAPROTOCOL_INFOW info{};
    if (::WSADuplicateSocketW(AsSocket(h), ::GetCurrentProcessId(), &info) != 0) {
      errno = EBADF;
      return kNoHandle;
    }
    SOCKET copy =
        ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0, 0);
    if (copy == INVALID_SOCKET) {
      errno = EBADF;
      return kNoHandle;
    }
    u_long nonBlocking = 1;
    ::ioctlsocket(copy, FIONBIO, &nonBlocking);
    return static_cast<Handle>(copy);
  }
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), AsHandle(h), ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    SetErrno(::GetLastError());
    return kNoHandle;
  }
  return HandleToLong(copy);
}

bool Close(Handle h) {
  if (h == kNoHandle) return false;
  if (IsSocket(h)) return ::closesocket(AsSocket(h)) == 0;
  const bool closed = ::CloseHandle(AsHandle(h));
  std::lock_guard<std::mutex> lock(g_portsLock);
  // A copy of the handle (a call's, from the provider) leaves the claim
  // to the opener.
  if (auto it = g_ports.find(h); it != g_ports.end()) {
    ::CloseHandle(it->second);
    g_ports.erase(it);
  }
  return closed;
}

bool IsOpen(Handle h) {
  DWORD flags = 0;
  return h != kNoHandle && (IsSocket(h) || ::GetHandleInformation(AsHandle(h), &flags));
}

bool GetState(Handle h, PortState* state) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (h == kNoHandle || IsSocket(h) || !::GetCommState(AsHandle(h), &dcb)) return false;
  PortState s;
  s.baud = static_cast<long>(dcb.BaudRate);
  s.parity = dcb.Parity;
  s.byteSize = dcb.ByteSize;
  s.stopBits = dcb.StopBits;
  s.binary = dcb.fBinary;
  s.parityCheck = dcb.fParity;
  s.outxCtsFlow = dcb.fOutxCtsFlow;
  s.outxDsrFlow = dcb.fOutxDsrFlow;
  s.dtrControl = static_cast<int>(dcb.fDtrControl);
  s.dsrSensitivity = dcb.fDsrSensitivity;
  s.txContinueOnXoff = dcb.fTXContinueOnXoff;
  s.outX = dcb.fOutX;
  s.inX = dcb.fInX;
  s.rtsControl = static_cast<int>(dcb.fRtsControl);
  DWORD lines = 0;
  s.controlLines = ::GetCommModemStatus(AsHandle(h), &lines) != 0;
  *state = s;
  return true;
}

bool SetState(Handle h, const PortState& state) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (h == kNoHandle || IsSocket(h) || !::GetCommState(AsHandle(h), &dcb)) {
    errno = EBADF;
    return false;
  }
  if (state.byteSize < 5 || state.byteSize > 8 || state.parity < kNoParity ||
      state.parity > kSpaceParity || state.baud <= 0) {
    errno = EINVAL;
    return false;
  }
  dcb.BaudRate = static_cast<DWORD>(state.baud);
  dcb.ByteSize = static_cast<BYTE>(state.byteSize);
  dcb.Parity = static_cast<BYTE>(state.parity);
  dcb.StopBits = static_cast<BYTE>(state.stopBits);
  dcb.fBinary = TRUE;  // the only mode Windows has
  dcb.fParity = state.parityCheck;
  dcb.fOutxCtsFlow = state.outxCtsFlow;
  dcb.fOutxDsrFlow = state.outxDsrFlow;
  dcb.fDtrControl = static_cast<DWORD>(state.dtrControl) & 3;
  dcb.fDsrSensitivity = state.dsrSensitivity;
  dcb.fTXContinueOnXoff = state.txContinueOnXoff;
  dcb.fOutX = state.outX;
  dcb.fInX = state.inX;
  dcb.fRtsControl = static_cast<DWORD>(state.rtsControl) & 3;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  if (!::SetCommState(AsHandle(h), &dcb)) {
    // A driver without RTS toggle mode gets RTS raised while the port is
    // open, which is what toggling gives a line that sends whenever it
    // can (and what the POSIX back-end does).
    if (dcb.fRtsControl != RTS_CONTROL_TOGGLE) {
      SetErrno(::GetLastError());
      return false;
    }
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!::SetCommState(AsHandle(h), &dcb)) {
      SetErrno(::GetLastError());
      return false;
    }
  }
  return true;
}

bool SetBaud(Handle h, long baud) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (h == kNoHandle || IsSocket(h) || !::GetCommState(AsHandle(h), &dcb)) return false;
  if (baud <= 0) {
    errno = EINVAL;
    return false;
  }
  dcb.BaudRate = static_cast<DWORD>(baud);
  if (!::SetCommState(AsHandle(h), &dcb)) {
    SetErrno(::GetLastError());
    return false;
  }
  return true;
}

long BytesWaiting(Handle h) {
  if (h == kNoHandle) {
    errno = EBADF;
    return -1;
  }
  if (IsSocket(h)) {
    u_long n = 0;
    if (::ioctlsocket(AsSocket(h), FIONREAD, &n) != 0) {
      errno = EIO;
      return -1;
    }
    return static_cast<long>(n);
  }
  DWORD errors = 0;
  COMSTAT status{};
  if (!::ClearCommError(AsHandle(h), &errors, &status)) {
    const DWORD error = ::GetLastError();
    SetErrno(error == ERROR_INVALID_HANDLE ? error : ERROR_GEN_FAILURE);
    return -1;
  }
  return static_cast<long>(status.cbInQue);
}

long ReadAvailable(Handle h, void* buffer, size_t count) {
  if (h == kNoHandle) {
    errno = EBADF;
    return -1;
  }
  if (count == 0) return 0;
  if (IsSocket(h)) {
    const int n = ::recv(AsSocket(h), static_cast<char*>(buffer), static_cast<int>(count), 0);
    if (n >= 0) return n;
    if (::WSAGetLastError() == WSAEWOULDBLOCK) return 0;
    errno = EIO;
    return -1;
  }
  DWORD read = 0;
  // The handle's time-outs make the read return at once with what waits.
  if (!::ReadFile(AsHandle(h), buffer, static_cast<DWORD>(count), &read, nullptr)) {
    SetErrno(::GetLastError());
    return -1;
  }
  return static_cast<long>(read);
}

bool Write(Handle h, const void* bytes, size_t count, const WriteTimeouts& timeouts) {
  if (h == kNoHandle) {
    errno = EBADF;
    return false;
  }
  const auto* p = static_cast<const char*>(bytes);
  if (IsSocket(h)) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeouts.multiplierMs * count +
                                                                   timeouts.constantMs);
    size_t done = 0;
    while (done < count) {
      const int n = ::send(AsSocket(h), p + done, static_cast<int>(count - done), 0);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK) {
        errno = EPIPE;
        return false;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        errno = ETIMEDOUT;
        return false;
      }
      fd_set writable;
      FD_ZERO(&writable);
      FD_SET(AsSocket(h), &writable);
      timeval wait{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
      ::select(0, nullptr, &writable, nullptr, &wait);
    }
    return true;
  }
  if (!SetTimeouts(h, timeouts)) {
    SetErrno(::GetLastError());
    return false;
  }
  DWORD written = 0;
  const BOOL ok = ::WriteFile(AsHandle(h), p, static_cast<DWORD>(count), &written, nullptr);
  const DWORD error = ::GetLastError();
  SetTimeouts(h, WriteTimeouts{});
  if (!ok) {
    SetErrno(error);
    return false;
  }
  if (written < count) {
    errno = ETIMEDOUT;
    return false;
  }
  return true;
}

bool WaitReadable(Handle h, int ms) {
  if (h == kNoHandle) return false;
  if (IsSocket(h)) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(AsSocket(h), &readable);
    const int wait = ms < 0 ? 0 : ms;
    timeval t{wait / 1000, (wait % 1000) * 1000};
    return ::select(0, &readable, nullptr, nullptr, &t) == 1;
  }
  // A COM port's input queue is looked at every few milliseconds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  for (;;) {
    const long n = BytesWaiting(h);
    if (n != 0) return true;  // input, or a port gone bad
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool ModemStatus(Handle h, uint32_t* bits) {
  *bits = 0;
  if (!IsOpen(h)) {
    errno = EBADF;
    return false;
  }
  if (IsSocket(h)) return true;
  DWORD lines = 0;
  if (!::GetCommModemStatus(AsHandle(h), &lines)) {
    const DWORD error = ::GetLastError();
    if (NoControlLines(error)) return true;
    SetErrno(error);
    return false;
  }
  // MS_CTS_ON, MS_DSR_ON, MS_RING_ON and MS_RLSD_ON are the kit's bits.
  *bits = lines & (kCts | kDsr | kRing | kRlsd);
  return true;
}

bool SetDtr(Handle h, bool on) {
  if (!IsOpen(h)) {
    errno = EBADF;
    return false;
  }
  if (IsSocket(h)) return true;
  if (::EscapeCommFunction(AsHandle(h), on ? SETDTR : CLRDTR)) return true;
  return NoControlLines(::GetLastError());
}

bool ClearError(Handle h) {
  if (!IsOpen(h)) {
    errno = EBADF;
    return false;
  }
  if (IsSocket(h)) return true;
  DWORD errors = 0;
  COMSTAT status{};
  return ::ClearCommError(AsHandle(h), &errors, &status) != 0;
}

std::string ErrorText(int err) {
  const char* text = std::strerror(err);
  return text ? std::string(text) : std::string("Unknown error ") + std::to_string(err);
}

}  // namespace velko::serial
