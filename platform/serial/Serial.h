// Serial devices for the modem path: the communications calls of the kit on
// a POSIX terminal device (a real port, a USB adapter or a pseudo-terminal;
// posix/), or on Windows through the communications API on a COM port
// (win32/: CreateFile on \\.\COMn without sharing, SetCommState,
// SetCommTimeouts, EscapeCommFunction for DTR).
//
// A handle is an open file descriptor; kNoHandle means none. On Windows it
// is the system's handle (or a connected socket of a call routed over TCP)
// in the 32 bits every Windows handle fits in. Every call
// works on any descriptor the telephony provider hands over as well (a
// pseudo-terminal or a connected socket). Modem-control calls that the
// device does not support (ENOTTY, EINVAL on a pseudo-terminal or a socket)
// mean "no control lines": they succeed and report no line as raised, so
// the same code runs on a pseudo-terminal and on a real port.
//
// Failures return false or -1 and leave errno set; ErrorText() gives the
// system's message for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velko::serial {

using Handle = int;
inline constexpr Handle kNoHandle = -1;

// Modem status bits, as the kit's callers test them.
inline constexpr uint32_t kCts = 0x10;
inline constexpr uint32_t kDsr = 0x20;
inline constexpr uint32_t kRing = 0x40;
inline constexpr uint32_t kRlsd = 0x80;

// Parity values of PortState::parity.
inline constexpr int kNoParity = 0, kOddParity = 1, kEvenParity = 2, kMarkParity = 3,
                     kSpaceParity = 4;
// Stop-bit values of PortState::stopBits.
inline constexpr int kOneStopBit = 0, kTwoStopBits = 2;
// Values of PortState::dtrControl and rtsControl.
inline constexpr int kLineDisable = 0, kLineEnable = 1, kLineHandshake = 2, kRtsToggle = 3;

// What a port is set to. SetState() applies it; GetState() reads back what
// the driver holds. Fields without a POSIX counterpart (DSR output flow,
// continue-on-XOFF, DSR sensitivity, RTS toggle) are kept by the caller
// and read back as the driver's nearest state.
struct PortState {
  long baud = 2400;
  int parity = kNoParity;
  int byteSize = 8;
  int stopBits = kOneStopBit;
  bool binary = true;
  bool parityCheck = false;
  bool outxCtsFlow = false;
  bool outxDsrFlow = false;
  int dtrControl = kLineEnable;
  bool dsrSensitivity = false;
  bool txContinueOnXoff = false;
  bool outX = false;  // XON/XOFF on output
  bool inX = false;   // XON/XOFF on input
  int rtsControl = kLineEnable;
  bool controlLines = false;  // read back: the device has modem-control lines
};

// Write time-outs: a write of n bytes may take multiplier * n + constant ms.
struct WriteTimeouts {
  unsigned long multiplierMs = 15;
  unsigned long constantMs = 100;
};

// The device path a port name stands for: "COM1:" to "COM4:" (case and the
// colon optional) are /dev/ttyS0 to /dev/ttyS3 unless the setting
// "SerialDevice.COMn" names another device; any other name is used as it
// stands. Empty names give "COM1:"'s device. On Windows every "COMn" is
// \\.\COMn unless the setting names another device.
std::string DevicePath(std::string_view portName);

// Opens the device of `portName` for reading and writing, not as the
// controlling terminal, with reads that never block, and without sharing:
// the device is locked (flock) and a terminal put in exclusive mode
// (TIOCEXCL) while the handle is open. kNoHandle on failure; errno EBUSY
// when another opener holds the device.
Handle Open(std::string_view portName);

// A second handle on what `h` is open on (a device, a connection), closed
// on its own; kNoHandle (errno set) on failure.
Handle Duplicate(Handle h);

// Closes the handle (ending the exclusive mode Open set); false when it was
// not open.
bool Close(Handle h);

// True while `h` refers to an open descriptor.
bool IsOpen(Handle h);

// Reads the port state (termios and control lines). False when the handle
// is not a terminal or not open.
bool GetState(Handle h, PortState* state);

// Applies `state`: raw 8-bit mode, receiver on, the given baud, framing,
// flow control, and DTR/RTS raised or lowered. False when the driver
// refuses; a device without control lines still succeeds.
bool SetState(Handle h, const PortState& state);

// The modem line's set-up: 2400 baud, 8 data bits, no parity, 1 stop bit,
// DTR raised, RTS in toggle mode (raised while the port is open), no flow
// control of either kind; the other fields of `current` (as GetState read
// them) are kept. Applies it and reads back into *accepted what the driver
// took. False (errno set) when the driver refuses or cannot be read back.
bool SetUpModemLine(Handle h, const PortState& current, PortState* accepted);

// Changes the baud rate only. False for a rate the driver does not know.
bool SetBaud(Handle h, long baud);

// Bytes waiting in the input queue, or -1 on failure (errno EBADF: the
// handle is no longer open; EIO: the other side hung up).
long BytesWaiting(Handle h);

// Reads up to `count` bytes that are already waiting, never blocking.
// Returns the number read (0 when nothing waits) or -1 on failure.
long ReadAvailable(Handle h, void* buffer, size_t count);

// Writes all `count` bytes within the time-outs. Returns true when all were
// written; false on failure or time-out (errno ETIMEDOUT), EPIPE when a
// connection's other side has closed (no SIGPIPE is raised).
bool Write(Handle h, const void* bytes, size_t count, const WriteTimeouts& timeouts);

// Waits up to `ms` milliseconds for input (or a hang-up) on `h`. Returns
// true when something is readable.
bool WaitReadable(Handle h, int ms);

// The modem status bits (kCts, kDsr, kRing, kRlsd). A device without
// control lines reports 0 and succeeds. False when the handle is bad.
bool ModemStatus(Handle h, uint32_t* bits);

// Raises or lowers DTR. A device without control lines succeeds.
bool SetDtr(Handle h, bool on);

// Clears the error state of the port (nothing is pending on POSIX, so this
// only checks the handle). False when the handle is not open.
bool ClearError(Handle h);

// The system's message text for error number `err` (errno values).
std::string ErrorText(int err);

}  // namespace velko::serial
