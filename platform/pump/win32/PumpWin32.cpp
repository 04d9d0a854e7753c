// The message pump on the thread's window messages.
#include <windows.h>

#include "platform/pump/Pump.h"

namespace velko::pump {

void ProcessPending() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // The program's own loop ends on it: leave it for that loop.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void ProcessFor(int ms) {
  // Waits for the first message (or the time), then takes what is queued.
  ::MsgWaitForMultipleObjectsEx(0, nullptr, ms < 0 ? 0 : static_cast<DWORD>(ms), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  ProcessPending();
}

}  // namespace velko::pump
