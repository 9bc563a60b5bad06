// What a board is to the bench: the microcontroller's end of the lines, with the firmware it
// runs. The HAL-level board (the host build of the firmware on a model of the vendor layer) and
// the image's board (the flashable ELF on register-level models) both are one, so that whatever
// runs a bench (lte-sim, a benchmark) treats them alike. A board is made on a bench (bench.h) and
// takes the microcontroller's end of its lines for its life.
#ifndef SIM_BOARD_IF_H
#define SIM_BOARD_IF_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Engine/device_time.h"
#include "Engine/scheduler.h"

namespace sim {

class TraceWriter;

// How a run of a board ended.
struct RunEnd {
  std::optional<Ending> ending;  // nullopt: the board faulted
  std::string fault;             // what the fault was, where and at which instruction
};

// What the modem link lost inside the board, since power-on.
struct LinkLossCount {
  std::optional<uint32_t> dropped;  // bytes the firmware's receive buffer dropped; nullopt when
                                    // the board cannot read the firmware's counter
  uint32_t overruns = 0;            // characters lost with the receive register full
};

class Board {
 public:
  virtual ~Board() = default;

  // Power-on reset of the board and of the firmware's memory, after the bench's own reset, with
  // the firmware's millisecond counter at `initial_tick` (0 but for a test of its wrap) and the
  // faults it was made with armed again.
  virtual void PowerOn(uint32_t initial_tick) = 0;
  // Runs the firmware until it parks, the board faults or device time reaches `limit`; then notes
  // in the trace what is still open (a run of dropped bytes). Whatever a peer or a pacer throws
  // out of the run passes through.
  virtual RunEnd Run(Nanos limit) = 0;
  // Ends the run being made as soon as the board can: at once, or (the image's board, which cannot
  // stop inside an instruction) when it ends by itself.
  virtual void Stop() = 0;

  // Before power-on, once the run's outputs are open: the board adds its own lines to `trace`
  // (whether or not the trace is shown) and opens its own files. 0, or the exit status of an
  // error it has reported.
  virtual int StartOutputs(TraceWriter& /*trace*/) { return 0; }
  // After the run, before the trace writes its last lines: the board's own trace lines still open,
  // and the files it keeps as the run goes. 0, or the exit status of an error it has reported.
  virtual int FinishOutputs() { return 0; }

  virtual LinkLossCount Losses() const = 0;
  // What the board adds to the summary line, each item followed by ", " ("stack: 376 of 1024 B,
  // "); empty for nothing.
  virtual std::string SummaryExtras() const { return {}; }
  // What the board has to say of the run before the summary, a line each: a fault it was asked
  // for that never struck, so that a run meant to show a failure path cannot pass unnoticed.
  virtual std::vector<std::string> Warnings() const { return {}; }
  // After the run: writes the files the board was asked for (the image's register dump). False,
  // with `error` saying which and why, when one could not be written.
  virtual bool WriteFiles(std::string* /*error*/) { return true; }

  // For a debugger attached to the board: `power_on` resets the whole bench as at the start of
  // the run (its monitor reset), and the run's exit status is told once it is known. Nothing by
  // default.
  virtual void SetBenchReset(std::function<void()> /*power_on*/) {}
  virtual void ReportExit(int /*status*/) {}
};

}  // namespace sim

#endif  // SIM_BOARD_IF_H
