// USART1 and LPUART1 [regs.h usart]: enable, transmitter and receiver, the divisor and prescaler,
// FIFO mode, the status flags TXE (TXFNF), TC, RXNE (RXFNE), ORE, FE, TEACK and REACK, the
// receive interrupt and overrun. 8N1 frames only.
//
// The model trusts nothing of the set-up: a character leaves only with the port enabled (UE), its
// transmitter on (TE) and a kernel clock running, and reaches the wire only through the transmit
// pin in the port's alternate function; its bit time is the divisor over the kernel clock (and
// prescaler) as they stand when it starts, so a wrong divisor puts it on the wire at a wrong
// rate. Setting TE first sends an idle frame, as on the chip. A character arriving at the receive
// pin is taken only with UE and RE set, a kernel clock and the pin in the port's alternate
// function; one sent at a rate more than about 3 % off reads as garbage with a framing error. A
// character arriving while the receive register (or FIFO) is full is lost and sets ORE. The
// interrupt line is RXNEIE and (RXNE or ORE). Interrupts other than RXNEIE, parity, other frame
// formats, 8-times oversampling, flow control and the FIFO threshold interrupts are refused as
// not modelled; the divisor's lower limit (16, LPUART 0x300) is checked when the port is enabled.
#ifndef EMU_USART_MODEL_H
#define EMU_USART_MODEL_H

#include <array>
#include <deque>

#include "Emulator/cpu/register_file.h"
#include "Emulator/wba52/gpio_port.h"
#include "Emulator/wba52/model_context.h"
#include "Emulator/wba52/rcc.h"

namespace emu {

class UsartModel : public RegisterFile<UsartModel> {
 public:
  static constexpr size_t kFifoDepth = 8;

  struct Wiring {
    UartId id;
    bool lpuart;
    int irq;
    const GpioPort& tx_port;
    wba52::gpio::PinFunction tx;
    const GpioPort& rx_port;
    wba52::gpio::PinFunction rx;
  };

  UsartModel(const ModelContext& context, const Rcc& rcc, Wiring wiring);
  void Reset();

  // The stop bit of `value`, sent at `baud`, arrives at the receive pin now.
  void Receive(uint8_t value, uint32_t baud);
  // The rate the divisor, the prescaler and the kernel clock give now; 0 without a kernel clock.
  uint32_t Baud() const;
  // A clock the port may run on has changed: a character waiting for it may start.
  void ClockChanged() { Transmit(); }
  // Characters lost to an overrun since power-on.
  uint32_t Overruns() const { return overruns_; }

 protected:
  Access ReadWord(uint32_t offset, uint32_t& value) override;

 private:
  // USART1's registers or LPUART1's (a wider divisor).
  static constexpr std::array<Row, 10> MakeRows(uint32_t brr_max);
  static std::span<const Row> Rows(bool lpuart);
  uint32_t Cr1() const;
  bool Disabled() const;
  uint32_t Rdr() const;
  Access WritePresc(uint32_t value);
  Access WriteRqr(uint32_t value);
  Access WriteIcr(uint32_t value);
  Access WriteTdr(uint32_t value);
  bool Enabled() const;
  bool Transmitting() const;
  bool Receiving() const;
  uint32_t KernelHz() const;
  Nanos FrameTime() const;
  size_t Capacity() const;
  uint32_t Isr() const;
  Nanos IsrHeldUntil() const;
  Access WriteCr1(uint32_t value);
  void Disable();
  void Transmit();
  void ShiftDone(uint64_t generation);
  void UpdateLine();

  const ModelContext& context_;
  const Rcc& rcc_;
  Wiring wiring_;
  uint32_t errors_ = 0;  // PE, FE, NE, ORE as ISR has them
  uint32_t overruns_ = 0;
  bool tc_ = true;
  std::deque<uint8_t> tx_;
  std::deque<uint8_t> rx_;
  uint8_t rdr_ = 0;  // what RDR reads once the receive side is empty
  bool shifting_ = false;
  Nanos idle_frame_end_ = 0;
  uint64_t generation_ = 0;  // events of an earlier enable are stale
  bool line_ = false;
};

}  // namespace emu

#endif  // EMU_USART_MODEL_H
