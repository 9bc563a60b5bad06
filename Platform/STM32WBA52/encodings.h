// Register values the vendor layer works out for itself: baud-rate divisors, PLL1 fields, bus
// divisors and interrupt priorities. Pure functions of their arguments, built for the chip and
// for the host, where their unit tests run.
#ifndef WBA52_ENCODINGS_H
#define WBA52_ENCODINGS_H

#include <cstdint>

#include "stm32wbaxx_hal.h"

namespace wba52::enc {

// BRR of a USART for `baud` from a `kernel_hz` clock, rounded to the nearest divisor; 0 when the
// divisor falls outside what the register can hold. With 8 samples per bit the lowest four bits
// of the divisor are halved into BRR[2:0], BRR[3] staying 0.
uint32_t UsartBrr(uint32_t kernel_hz, uint32_t baud, bool oversampling8);

// BRR of the LPUART, 256 x kernel_hz / baud rounded, in 32-bit arithmetic; 0 when outside
// 0x300..0xFFFFF.
uint32_t LpuartBrr(uint32_t kernel_hz, uint32_t baud);

// Control words for those settings, the enable bit UE left clear.
struct UartControl {
  uint32_t cr1;
  uint32_t cr2;
  uint32_t cr3;
  uint32_t presc;
};

// False when a setting is not one the port has (the LPUART has no 8-sample mode, no one-bit
// sampling and only 1 or 2 stop bits).
// The settings come in the API's encoding, which is the register bits in place: word length 0,
// M0 (9 bits) or M1 (7 bits); stop bits as CR2 STOP; parity 0, PCE (even) or PCE | PS (odd);
// mode TE and/or RE; flow control RTSE and/or CTSE; oversampling 0 or OVER8; one-bit sampling 0
// or ONEBIT; the PRESC value; FIFO mode 0 or FIFOEN.
bool EncodeUart(const UART_InitTypeDef& settings, uint32_t fifo_mode, bool lpuart,
                UartControl* out);

// The divisor of a USART PRESC value (0..11), or 0 for a reserved value.
uint32_t UsartPrescaler(uint32_t presc);

struct PllRequest {
  uint32_t source;    // PLL1SRC value
  uint32_t input_hz;  // frequency of that source
  uint32_t m, n, p, q, r;
  uint32_t fraction;  // PLL1FRACN, 0 for integer mode
};

struct PllFields {
  uint32_t cfgr;   // PLL1CFGR: source, input range, M - 1, the three output enables
  uint32_t divr;   // PLL1DIVR: N - 1, P - 1, Q - 1, R - 1
  uint32_t fracr;  // PLL1FRACR
};

// Encodes a PLL1 set-up, choosing the input range from the divided input. False when a factor is
// outside its field, P is odd, the divided input is outside 4..16 MHz or the VCO (input x (N +
// fraction / 2^13)) outside 128..544 MHz.
bool EncodePll(const PllRequest& request, PllFields* out);

// The PLL1 R output for the given input frequency and register contents.
uint32_t PllROutputHz(uint32_t input_hz, uint32_t cfgr, uint32_t divr, uint32_t fracr);

// Divisors of the bus prescaler fields: HPRE and PPREx (1, 2, 4, 8, 16) and HPRE5 (1, 2, 3, 4, 6).
uint32_t BusDivisor(uint32_t field);
uint32_t Ahb5Divisor(uint32_t field);

// The priority register byte for a pre-emption priority and sub-priority under the priority
// grouping PRIGROUP (0..7), with the chip's four implemented priority bits at the top of the
// byte. Values wider than their share of the bits are cut to it.
uint8_t NvicPriorityByte(uint32_t prigroup, uint32_t preempt, uint32_t sub);

// SysTick reload for a 1 ms period at `hclk_hz`; 0 below 1 kHz, where no reload can give it.
uint32_t SysTickReload(uint32_t hclk_hz);

}  // namespace wba52::enc

#endif  // WBA52_ENCODINGS_H
