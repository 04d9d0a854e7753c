// What every back-end of the serial devices shares: the modem line's set-up.
#include "platform/serial/Serial.h"

namespace velko::serial {

bool SetUpModemLine(Handle h, const PortState& current, PortState* accepted) {
  // "baud=2400 parity=N data=8 stop=1", then the flow-control fields.
  PortState want = current;
  want.baud = 2400;
  want.parity = kNoParity;
  want.byteSize = 8;
  want.stopBits = kOneStopBit;
  want.outxCtsFlow = false;
  want.outxDsrFlow = false;
  want.dtrControl = kLineEnable;
  want.txContinueOnXoff = false;
  want.outX = false;
  want.inX = false;
  want.rtsControl = kRtsToggle;
  if (!SetState(h, want)) return false;
  // What the driver accepted is what the port now is.
  return GetState(h, accepted);
}

}  // namespace velko::serial
