// The bench every board and peer plugs into: the scheduler (device time and events), the wiring
// (every line between the microcontroller and the world, with its observers), the recorder that
// keeps what the lines carried, and the terminal at the far end of the console line. It knows no
// board: a board (board.h) drives the microcontroller's end of the lines, a peer (peer.h) the far
// end of the modem's, and the trace and VCD writers watch the wiring.
#ifndef SIM_BENCH_H
#define SIM_BENCH_H

#include "Engine/recorder.h"
#include "Engine/scheduler.h"
#include "Engine/terminal.h"
#include "Engine/wiring.h"

namespace sim {

class Bench {
 public:
  Bench();
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // Power-on of the bench: time 0, no events, every line low and quiet, records and the console's
  // text empty, recording on. Whatever is plugged in stays; each board and peer then resets itself.
  void Reset();
  // Off, the recorder keeps no edges and characters (the terminal keeps the console's text).
  void set_recording(bool on) { recorder.set_recording(on); }
  // Muted, what watches the bench from outside (the console's sink, the wiring's observers but
  // the bench's own recorder) hears nothing: for re-running a stretch already watched.
  void Mute(bool muted) {
    wiring.Mute(muted, &recorder);
    terminal.Mute(muted);
  }

  Scheduler scheduler;
  Wiring wiring{scheduler};
  Recorder recorder;
  Terminal terminal;  // at the far end of the console line
};

}  // namespace sim

#endif  // SIM_BENCH_H
