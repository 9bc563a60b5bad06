// The register-level board: the flashable image itself, run instruction by instruction on the
// Cortex-M33 with the models of the chip's peripherals, on the bench's scheduler and lines. The
// scheduler is the core's device time and the models' event queue; the models' pins and UARTs
// drive the very lines (wiring.h) the HAL-level board drives, so the peers, the trace and the VCD
// cannot tell the two boards apart.
//
// It takes the bench's lines over from the HAL-level model when it is made: the modem link's
// receiver is the USART1 model from then on. It keeps the account of the link's losses the
// HAL-level board keeps (link_losses.h): the firmware's count of dropped bytes, read from the
// image's RAM after each return of the USART1 interrupt, and the model's overruns, each noted.
#ifndef EMU_IMAGE_BOARD_H
#define EMU_IMAGE_BOARD_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "Emulator/cpu/cortex_m33.h"
#include "Emulator/cpu/elf_image.h"
#include "Emulator/cpu/events.h"
#include "Emulator/cpu/symbolizer.h"
#include "Emulator/cpu/timeline.h"
#include "Emulator/image_board_options.h"
#include "Emulator/wba52/fault_points.h"
#include "Emulator/wba52/peripherals.h"
#include "Emulator/wba52/wires.h"
#include "Engine/bench.h"
#include "Engine/board.h"
#include "Engine/lines.h"
#include "Engine/link_losses.h"
#include "Engine/scheduler.h"
#include "Engine/wiring.h"

namespace emu {

// The names the image's linker script gives the main stack's bounds, and the vendor layer's tick.
inline constexpr const char* kImageStackStart = "__stack_start";
inline constexpr const char* kImageStackEnd = "__stack_end";
inline constexpr const char* kImageTickCounter = "uwTick";
// The firmware's count of the bytes its receive buffer had no room for (a 32-bit object).
inline constexpr const char* kImageRxDropped = "UART_RxDropped";

class ImageBoard final : public sim::Board {
 public:
  // Throws ImageError when `elf_path` is no image for the chip.
  ImageBoard(const std::string& elf_path, sim::Bench& bench, ImageBoardOptions options = {});
  ~ImageBoard() override;
  ImageBoard(const ImageBoard&) = delete;
  ImageBoard& operator=(const ImageBoard&) = delete;

  // Power-on reset of the chip at the scheduler's time (reset the bench first).
  void Reset();
  // The millisecond counter's value at power-on (0 by default). The start-up code clears it, so
  // it is set as main is entered, before anything starts the tick. Throws ImageError when the
  // image has no counter to set.
  void SetTick(uint32_t tick);
  // Power-on reset, then SetTick.
  void PowerOn(uint32_t initial_tick) override;
  // Runs the image until it parks, faults or device time reaches `limit`. The scheduler's own
  // time limit is not used: the core stops at `limit` between instructions. A fault's message
  // ends in where its program counter is (Symbols().Describe).
  sim::RunEnd Run(Nanos limit) override;
  // A debugger's server runs the core instead of Run's own call (gdb_server.h): `runner` gets the
  // limit and gives how the core's run ended.
  void SetRunner(std::function<RunResult(Nanos)> runner) { runner_ = std::move(runner); }
  // Nothing: the run cannot be ended from inside the emulator's hooks, and goes on to its end.
  void Stop() override {}
  sim::LinkLossCount Losses() const override { return {RxDropped(), RxOverruns()}; }
  // "stack: 376 of 1024 B, ": the main stack's high-water mark.
  std::string SummaryExtras() const override;
  // The register dump, when the options name a file for it.
  bool WriteFiles(std::string* error) override;

  // The image's symbols and debug information, read when first asked for.
  const Symbolizer& Symbols();
  // One who watches the core's run (core_observer.h); it must outlive the board.
  void AddObserver(CoreObserver& observer) { core_->AddObserver(observer); }
  const Bus& bus() const { return core_->bus(); }

  // Bytes of the main stack used at most, and its size.
  uint32_t StackHighWater() const { return core_->StackHighWater(); }
  uint32_t StackSize() const;
  // One line per modelled register, sorted by address.
  void DumpRegisters(std::ostream& out) const;
  const CortexM33& core() const { return *core_; }
  CortexM33& core() { return *core_; }
  // What a run of this image goes without for want of symbols (a stripped image, or one built
  // without the vendor layer's tick): one sentence to warn with, or empty when it has them all.
  std::string MissingSymbols() const;

  // Bytes the firmware's receive buffer dropped, as of the last return of the USART1 interrupt;
  // nullopt when the image has no such counter.
  std::optional<uint32_t> RxDropped() const;
  // Characters lost to overruns of USART1's receive register since power-on.
  uint32_t RxOverruns() const;

 private:
  // The bench's scheduler as the core's timeline and the models' event queue.
  class Clock : public Timeline, public EventQueue {
   public:
    explicit Clock(sim::Scheduler& scheduler) : scheduler_(scheduler) {}
    Nanos Now() const override { return scheduler_.Now(); }
    Nanos NextEventTime() const override { return scheduler_.NextEventTime(); }
    void AdvanceTo(Nanos t) override { scheduler_.AdvanceTo(t); }
    void Schedule(Nanos at, std::function<void()> fn) override {
      scheduler_.Schedule(at, std::move(fn));
    }

   private:
    sim::Scheduler& scheduler_;
  };

  // What leaves the chip's pins, onto the bench's lines.
  class Pins : public Wires {
   public:
    Pins(sim::Scheduler& scheduler, sim::Wiring& wiring) : scheduler_(scheduler), wiring_(wiring) {}
    void OnPinLevel(Pin pin, bool level, Nanos t) override;
    void OnSerialChar(UartId uart, const SerialChar& c) override;

   private:
    sim::Scheduler& scheduler_;
    sim::Wiring& wiring_;
  };

  // What arrives on the modem link, into the USART1 model's receive pin; an overrun is noted.
  class ModemLinkReceiver : public sim::UartReceiver {
   public:
    ModemLinkReceiver(const sim::UartWire& wire, Peripherals& peripherals, sim::Notes& notes)
        : wire_(wire), peripherals_(peripherals), notes_(notes) {}
    void OnCharArrived(uint8_t value) override;

   private:
    const sim::UartWire& wire_;
    Peripherals& peripherals_;
    sim::Notes& notes_;
  };

  void AfterException(int number);
  void ReadRxDropped();

  sim::Scheduler& scheduler_;
  sim::Wiring& wiring_;
  ImageBoardOptions options_;
  std::string elf_path_;
  ElfImage image_;
  std::unique_ptr<Symbolizer> symbols_;
  uint32_t initial_tick_ = 0;
  std::optional<uint32_t> rx_dropped_address_;
  uint32_t rx_dropped_ = 0;  // the firmware's counter as last read
  sim::LinkLosses losses_;
  Clock clock_;
  Pins pins_;
  std::unique_ptr<CortexM33> core_;
  std::function<RunResult(Nanos)> runner_;
  std::unique_ptr<Peripherals> peripherals_;
  std::unique_ptr<ModemLinkReceiver> receiver_;
};

}  // namespace emu

#endif  // EMU_IMAGE_BOARD_H
