// The UI thread's message pump, for the waits of the modem path: the
// stream's polls (Yield) and the line manager's connection wait process
// what is queued, which is how the telephony reports and the status
// dialog's buttons reach the program while it waits.
//
// On Linux the queue is Qt's event loop (posix/; nothing when no Qt
// application exists); on Windows the thread's window messages, taken with
// PeekMessage and dispatched with DispatchMessage (win32/). A quit message
// met on the way is posted again and ends the pumping, so the program's own
// loop still sees it.
#pragma once

namespace velko::pump {

// Processes the events waiting in the UI thread's queue. Never waits.
void ProcessPending();

// Processes events, waiting up to `ms` milliseconds for the first one.
void ProcessFor(int ms);

}  // namespace velko::pump
