#include "image_board.h"

#include "register_dump.h"
#include "serial_frame.h"

namespace emu {

namespace {

sim::Uart BenchUart(UartId uart) {
  return uart == UartId::kUsart1 ? sim::Uart::kUsart1 : sim::Uart::kLpuart1;
}

CoreOptions ImageCoreOptions(const ImageBoardOptions& options,
                             std::function<void(Memory&)> on_main) {
  CoreOptions core;
  core.on_main = std::move(on_main);
  core.skip_idle_polls = options.skip_idle_polls;
  core.on_exception = options.on_exception;
  core.stack_base_symbol = kImageStackStart;
  core.stack_top_symbol = kImageStackEnd;
  // The firmware's only WFIs are its final idle and its fatal stop, as on the HAL-level board.
  core.wfi_parks = true;
  return core;
}

}  // namespace

std::optional<sim::Ending> BenchEnding(const RunResult& result) {
  switch (result.ending) {
    case Ending::kIdle:
      return sim::Ending::kIdle;
    case Ending::kFatal:
      return sim::Ending::kFatal;
    case Ending::kTimeLimit:
      return sim::Ending::kTimeLimit;
    case Ending::kFault:
      break;
  }
  return std::nullopt;
}

void ImageBoard::Pins::OnPinLevel(Pin pin, bool level, Nanos) {
  // The line is stamped with the scheduler's time, which the core has brought to this instant.
  if (sim::PinLine* line = wiring_.AtGpio(pin.port, pin.number)) {
    line->Drive(level);
  }
}

void ImageBoard::Pins::OnSerialChar(UartId uart, const SerialChar& c) {
  sim::UartWire* wire = wiring_.AtUart(BenchUart(uart));
  if (wire == nullptr) {
    return;
  }
  wire->BoardStarts(c.value, c.baud);
  // The far end reads the character at its own rate: garbage when the board's divisor is off.
  const uint8_t heard = ReceiveAt(c.value, c.baud, wire->Baud()).value;
  scheduler_.Schedule(c.end, [wire, heard] { wire->BoardSent(heard); });
}

void ImageBoard::ModemLinkReceiver::OnCharArrived(uint8_t value) {
  peripherals_.Receive(UartId::kUsart1, value, wire_.Baud());
}

ImageBoard::ImageBoard(const std::string& elf_path, sim::Scheduler& scheduler, sim::Wiring& wiring,
                       ImageBoardOptions options)
    : scheduler_(scheduler),
      wiring_(wiring),
      options_(options),
      image_(ElfImage::Load(elf_path)),
      clock_(scheduler),
      pins_(scheduler, wiring) {
  const std::optional<uint32_t> tick = image_.Address(kImageTickCounter);
  core_ = std::make_unique<CortexM33>(image_, clock_,
                                      ImageCoreOptions(options_, [this, tick](Memory& memory) {
                                        if (tick && initial_tick_ != 0) {
                                          (void)memory.Write32(*tick, initial_tick_);
                                        }
                                      }));
  peripherals_ = std::make_unique<Peripherals>(CoreContext(*core_, clock_, pins_, options_.faults));
  peripherals_->AttachTo(core_->bus());
  receiver_ = std::make_unique<ModemLinkReceiver>(wiring_.modem_link(), *peripherals_);
  wiring_.modem_link().AttachReceiver(receiver_.get());
}

ImageBoard::~ImageBoard() { wiring_.modem_link().AttachReceiver(nullptr); }

void ImageBoard::Reset() {
  core_->Reset();
  peripherals_->Reset();
}

void ImageBoard::SetTick(uint32_t tick) {
  if (tick != 0 && !image_.Address(kImageTickCounter)) {
    throw ImageError(std::string("the image has no ") + kImageTickCounter + " to preset");
  }
  initial_tick_ = tick;
}

RunResult ImageBoard::Run(Nanos limit) {
  // The scheduler must never end the run from inside an instruction: the core stops at `limit`.
  scheduler_.SetTimeLimit(sim::kNever);
  return core_->Run(limit);
}

uint32_t ImageBoard::StackSize() const {
  const std::optional<StackRegion> stack = core_->Stack();
  return stack ? stack->Size() : 0;
}

void ImageBoard::DumpRegisters(std::ostream& out) const { WriteRegisterDump(core_->bus(), out); }

}  // namespace emu
