#include "Emulator/image_board.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "Emulator/wba52/register_dump.h"
#include "Emulator/wba52/serial_frame.h"

namespace emu {

namespace {

sim::Uart BenchUart(UartId uart) {
  return uart == UartId::kUsart1 ? sim::Uart::kUsart1 : sim::Uart::kLpuart1;
}

CoreOptions ImageCoreOptions(const ImageBoardOptions& options, std::function<void(Memory&)> on_main,
                             std::function<void(int number)> on_exception_return) {
  CoreOptions core;
  core.on_main = std::move(on_main);
  core.on_exception_return = std::move(on_exception_return);
  core.skip_idle_polls = options.skip_idle_polls;
  core.on_exception = options.on_exception;
  core.stack_base_symbol = kImageStackStart;
  core.stack_top_symbol = kImageStackEnd;
  // The firmware's only WFIs are its final idle and its fatal stop, as on the HAL-level board.
  core.wfi_parks = true;
  return core;
}

// Where the image keeps a 32-bit counter of that name, if it has one.
std::optional<uint32_t> CounterAddress(const ElfImage& image, const std::string& name) {
  const std::optional<Symbol> s = image.Find(name);
  if (!s || s->function || s->size != sizeof(uint32_t)) {
    return std::nullopt;
  }
  return s->value;
}

constexpr int kUsart1Exception = exc::kFirstIrq + static_cast<int>(wba52::irq::kUsart1);

// How a run that did not fault ended, as the bench names it; nullopt for a fault.
std::optional<sim::Ending> BenchEnding(const RunResult& result) {
  switch (result.ending) {
    case Ending::kIdle:
      return sim::Ending::kIdle;
    case Ending::kFatal:
      return sim::Ending::kFatal;
    case Ending::kTimeLimit:
      return sim::Ending::kTimeLimit;
    case Ending::kFault:
    case Ending::kHalted:  // ends nothing: the debugger goes on with the run
      break;
  }
  return std::nullopt;
}

}  // namespace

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
  UsartModel& usart = peripherals_.usart(UartId::kUsart1);
  const uint32_t overruns = usart.Overruns();
  peripherals_.Receive(UartId::kUsart1, value, wire_.Baud());
  if (usart.Overruns() != overruns) {
    notes_.Note(sim::OverrunNote("USART1", usart.Overruns()));
  }
}

ImageBoard::ImageBoard(const std::string& elf_path, sim::Bench& bench, ImageBoardOptions options)
    : scheduler_(bench.scheduler),
      wiring_(bench.wiring),
      options_(std::move(options)),
      elf_path_(elf_path),
      image_(ElfImage::Load(elf_path)),
      rx_dropped_address_(CounterAddress(image_, kImageRxDropped)),
      losses_(rx_dropped_, wiring_),
      clock_(scheduler_),
      pins_(scheduler_, wiring_) {
  const std::optional<uint32_t> tick = image_.Address(kImageTickCounter);
  const auto preset_tick = [this, tick](Memory& memory) {
    if (tick && initial_tick_ != 0) {
      (void)memory.Write32(*tick, initial_tick_);
    }
  };
  try {
    core_ = std::make_unique<CortexM33>(
        image_, clock_,
        ImageCoreOptions(options_, preset_tick, [this](int number) { AfterException(number); }));
  } catch (const ImageError& e) {
    throw ImageError(elf_path + ": " + e.what());  // named as the loader names its errors
  }
  uint32_t unused = 0;
  if (rx_dropped_address_ && !core_->memory().Read32(*rx_dropped_address_, unused)) {
    rx_dropped_address_.reset();  // not in memory the core can read
  }
  peripherals_ = std::make_unique<Peripherals>(CoreContext(*core_, clock_, pins_, options_.faults));
  peripherals_->AttachTo(core_->bus());
  receiver_ = std::make_unique<ModemLinkReceiver>(wiring_.modem_link(), *peripherals_, wiring_);
  wiring_.modem_link().AttachReceiver(receiver_.get());
}

ImageBoard::~ImageBoard() { wiring_.modem_link().AttachReceiver(nullptr); }

void ImageBoard::Reset() {
  core_->Reset();
  peripherals_->Reset();
  ReadRxDropped();
  losses_.Reset();
}

// The firmware counts a drop in its receive interrupt: the count is looked at as that returns,
// as the HAL-level board looks at it after the handler.
void ImageBoard::AfterException(int number) {
  if (number == kUsart1Exception && rx_dropped_address_) {
    ReadRxDropped();
    losses_.AfterReceive();
  }
}

void ImageBoard::ReadRxDropped() {
  if (rx_dropped_address_) {
    (void)core_->memory().Read32(*rx_dropped_address_, rx_dropped_);
  }
}

std::optional<uint32_t> ImageBoard::RxDropped() const {
  if (!rx_dropped_address_) {
    return std::nullopt;
  }
  return rx_dropped_;
}

uint32_t ImageBoard::RxOverruns() const { return peripherals_->usart(UartId::kUsart1).Overruns(); }

void ImageBoard::SetTick(uint32_t tick) {
  if (tick != 0 && !image_.Address(kImageTickCounter)) {
    throw ImageError(std::string("the image has no ") + kImageTickCounter + " to preset");
  }
  initial_tick_ = tick;
}

void ImageBoard::PowerOn(uint32_t initial_tick) {
  Reset();
  SetTick(initial_tick);
}

sim::RunEnd ImageBoard::Run(Nanos limit) {
  // The scheduler must never end the run from inside an instruction: the core stops at `limit`,
  // and halts between its slices for a stop requested of the bench (a signal).
  scheduler_.SetTimeLimit(sim::kNever);
  if (const std::atomic<int>* request = scheduler_.StopRequest()) {
    // Under the debugger its own poll halts the core; the request is for a plain run.
    if (!runner_) {
      core_->SetHaltPoll([request] { return request->load(std::memory_order_relaxed) != 0; });
    }
    scheduler_.SetStopRequest(nullptr);
  }
  RunResult result = runner_ ? runner_(limit) : core_->Run(limit);
  losses_.Flush();
  if (result.fault) {
    if (const std::string where = Symbols().Describe(result.fault->pc); !where.empty()) {
      result.fault->message += " " + where;
    }
  }
  sim::RunEnd end;
  end.ending = BenchEnding(result);
  if (result.fault) {
    end.fault = result.fault->message;
  }
  return end;
}

std::string ImageBoard::SummaryExtras() const {
  return "stack: " + std::to_string(StackHighWater()) + " of " + std::to_string(StackSize()) +
         " B, ";
}

bool ImageBoard::WriteFiles(std::string* error) {
  if (options_.dump_path.empty()) {
    return true;
  }
  std::ofstream dump(options_.dump_path);
  DumpRegisters(dump);
  dump.close();
  if (!dump) {
    *error =
        "cannot write '" + options_.dump_path + "': " + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

const Symbolizer& ImageBoard::Symbols() {
  if (!symbols_) {
    symbols_ = std::make_unique<Symbolizer>(image_, elf_path_);
  }
  return *symbols_;
}

uint32_t ImageBoard::StackSize() const {
  const std::optional<StackRegion> stack = core_->Stack();
  return stack ? stack->Size() : 0;
}

std::string ImageBoard::MissingSymbols() const {
  std::string missing;
  const auto add = [&missing](const std::string& what) {
    missing += (missing.empty() ? "" : "; ") + what;
  };
  if (options_.skip_idle_polls && !core_->HasTickFunction()) {
    add("no " + CoreOptions{}.tick_function + ": every instruction of idle tick polling runs");
  }
  if (!core_->Stack()) {
    add(std::string("no ") + kImageStackStart + ": the stack is not measured");
  }
  return missing.empty() ? missing : "the image has " + missing;
}

void ImageBoard::DumpRegisters(std::ostream& out) const { WriteRegisterDump(core_->bus(), out); }

}  // namespace emu
