// The signals that end a run from outside: SIGINT (Ctrl-C), SIGTERM (a CI job's timeout, kill),
// SIGHUP (the terminal closed). Each ends the run where it stands, as a time limit would, with
// the console flushed and the summary printed, and 128 + the signal's number as the exit status,
// as a shell reports a process the signal killed. SIGPIPE is ignored: a reader of the console
// that quits makes the console's write fail, which ends the run with 73 and says so.
#ifndef TOOLS_ENDING_SIGNALS_H
#define TOOLS_ENDING_SIGNALS_H

#include <atomic>
#include <string>

namespace tools {

void CatchEndingSignals();
// The number of the first ending signal that came, or 0; for the run's loops to poll.
const std::atomic<int>& EndingSignal();
// "SIGTERM", for the summary.
std::string SignalName(int number);

}  // namespace tools

#endif  // TOOLS_ENDING_SIGNALS_H
