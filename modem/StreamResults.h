// The results of the modem path's stream operations and of the network
// login, in one place. A stream operation returns a count of bytes (or 0
// when it did what was asked), else one of the negative codes below; the
// login script returns 0 when the call is through, else kLoginFailed.
// Callers compare with these names, never with the numbers.
#pragma once

namespace velko::modem {

// The system refused (no port, a failed read or write, a line that
// cannot be had).
inline constexpr int kStreamFailed = -1;
// The wait ran out before the bytes or the text came.
inline constexpr int kStreamTimedOut = -999;
// Cancel was pressed, or the line dropped, while waiting.
inline constexpr int kStreamCancelled = -9999;
// The network login did not go through (PadLoginScript::Run).
inline constexpr int kLoginFailed = -108;

}  // namespace velko::modem
