#include "Emulator/wba52/peripherals.h"

#include <optional>
#include <stdexcept>

#include "Emulator/cpu/cortex_m33.h"

namespace emu {

namespace gpio = wba52::gpio;

namespace {

constexpr uint8_t kPortH = 'H' - 'A';

}  // namespace

Peripherals::Peripherals(ModelContext context)
    : context_(std::move(context)),
      flash_(context_),
      pwr_(context_),
      rcc_(context_, pwr_, flash_),
      gpio_a_(context_, 0, gpio::kResetA),
      gpio_b_(context_, 1, gpio::kResetB),
      gpio_c_(context_, 2, gpio::kResetC),
      gpio_h_(context_, kPortH, gpio::kResetH),
      usart1_(context_, rcc_,
              {UartId::kUsart1, false, static_cast<int>(wba52::irq::kUsart1),
               PortOf(gpio::kUsart1Tx), gpio::kUsart1Tx, PortOf(gpio::kUsart1Rx), gpio::kUsart1Rx}),
      lpuart1_(
          context_, rcc_,
          {UartId::kLpuart1, true, static_cast<int>(wba52::irq::kLpuart1), PortOf(gpio::kLpuart1Tx),
           gpio::kLpuart1Tx, PortOf(gpio::kLpuart1Rx), gpio::kLpuart1Rx}),
      rtc_(context_, rcc_, pwr_),
      icache_(context_),
      hsem_(context_) {
  pwr_.OnRangeChange([this] { rcc_.CheckOperatingPoint(); });
  flash_.OnLatencyChange([this] { rcc_.CheckOperatingPoint(); });
  rcc_.OnClockChange([this] {
    usart1_.ClockChanged();
    lpuart1_.ClockChanged();
  });
}

GpioPort& Peripherals::gpio(uint8_t port) {
  switch (port) {
    case 0:
      return gpio_a_;
    case 1:
      return gpio_b_;
    case 2:
      return gpio_c_;
    case kPortH:
      return gpio_h_;
    default:
      throw std::out_of_range("no GPIO port " + std::to_string(port));
  }
}

void Peripherals::AttachTo(Bus& bus) {
  struct Row {
    uint32_t base;
    uint32_t size;
    const char* name;
    Peripheral* model;
    std::optional<Rcc::Gate> gate;  // the bus clock gate it sits behind, if any
  };
  const Row rows[] = {
      {wba52::rcc::kBase, wba52::rcc::kSize, "RCC", &rcc_, std::nullopt},
      {wba52::pwr::kBase, wba52::pwr::kSize, "PWR", &pwr_, Rcc::Gate::kPwr},
      {wba52::flash::kBase, wba52::flash::kSize, "FLASH", &flash_, std::nullopt},
      {gpio::kPortA, gpio::kPortSize, "GPIOA", &gpio_a_, Rcc::Gate::kGpioA},
      {gpio::kPortB, gpio::kPortSize, "GPIOB", &gpio_b_, Rcc::Gate::kGpioB},
      {gpio::kPortC, gpio::kPortSize, "GPIOC", &gpio_c_, Rcc::Gate::kGpioC},
      {gpio::kPortH, gpio::kPortSize, "GPIOH", &gpio_h_, Rcc::Gate::kGpioH},
      {wba52::usart::kUsart1, wba52::usart::kSize, "USART1", &usart1_, Rcc::Gate::kUsart1},
      {wba52::usart::kLpuart1, wba52::usart::kSize, "LPUART1", &lpuart1_, Rcc::Gate::kLpuart1},
      {wba52::rtc::kBase, wba52::rtc::kSize, "RTC", &rtc_, Rcc::Gate::kRtc},
      {wba52::icache::kBase, wba52::icache::kSize, "ICACHE", &icache_, std::nullopt},
      {wba52::hsem::kBase, wba52::hsem::kSize, "HSEM", &hsem_, Rcc::Gate::kHsem},
  };
  for (const Row& row : rows) {
    Peripheral* model = row.model;
    if (row.gate) {
      gates_.push_back(std::make_unique<ClockGate>(context_, rcc_, *row.gate, row.name, *model));
      model = gates_.back().get();
    }
    bus.Attach(row.base, row.size, row.name, *model);
  }
}

void Peripherals::Reset() {
  flash_.Reset();
  pwr_.Reset();
  rcc_.Reset();
  for (GpioPort* port : {&gpio_a_, &gpio_b_, &gpio_c_, &gpio_h_}) {
    port->Reset();
  }
  usart1_.Reset();
  lpuart1_.Reset();
  rtc_.Reset();
  icache_.Reset();
  hsem_.Reset();
}

void Peripherals::Receive(UartId uart, uint8_t value, uint32_t baud) {
  usart(uart).Receive(value, baud);
}

ModelContext CoreContext(CortexM33& core, EventQueue& time, Wires& wires,
                         const InjectedFailures& failures) {
  return ModelContext{time,
                      core.exceptions(),
                      wires,
                      failures,
                      [&core](uint32_t hz) { core.SetCoreClock(hz); },
                      [&core](const std::string& what) { core.EndWithFault(what); }};
}

}  // namespace emu
