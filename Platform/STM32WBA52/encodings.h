// Register values the vendor layer works out for itself: baud-rate divisors, UART control words,
// PLL1 fields and output frequency, interrupt priorities and the tick's reload. Pure functions of
// their arguments, built for the chip and for the host, where their unit tests run.
#ifndef WBA52_ENCODINGS_H
#define WBA52_ENCODINGS_H

#include <cstdint>

#include "stm32wbaxx_hal.h"

namespace wba52::enc {

// BRR of a USART for `baud` from a `kernel_hz` clock with 16 samples per bit, rounded to the
// nearest divisor; 0 when the divisor falls outside what the register can hold (16..0xFFFF).
uint32_t UsartBrr(uint32_t kernel_hz, uint32_t baud);

// BRR of the LPUART, 256 x kernel_hz / baud rounded, in 32-bit arithmetic; 0 when outside
// 0x300..0xFFFFF.
uint32_t LpuartBrr(uint32_t kernel_hz, uint32_t baud);

// CR1 of a port for these settings, the enable bit UE left clear; 0 for a setting the vendor
// layer does not provide. Provided is what the firmware sets both ports up with: 8 data bits, no
// parity, 1 stop bit, no flow control, 16 samples per bit with the three-sample majority and the
// kernel clock undivided, so that CR2, CR3 and PRESC are 0; the mode (TE and/or RE) and the FIFO
// mode (0 or FIFOEN) are the register bits in place.
uint32_t EncodeUartCr1(const UART_InitTypeDef& settings, uint32_t fifo_mode);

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

// The priority register byte for a pre-emption priority and sub-priority under the priority
// grouping PRIGROUP (0..7), with the chip's four implemented priority bits at the top of the
// byte. Values wider than their share of the bits are cut to it.
uint8_t NvicPriorityByte(uint32_t prigroup, uint32_t preempt, uint32_t sub);

// SysTick reload for a 1 ms period at `hclk_hz`; 0 below 1 kHz, where no reload can give it.
uint32_t SysTickReload(uint32_t hclk_hz);

}  // namespace wba52::enc

#endif  // WBA52_ENCODINGS_H
