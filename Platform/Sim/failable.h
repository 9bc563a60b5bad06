// The vendor calls that can be made to fail, one row each. A failable call asks Mcu::CallFails with
// its row, so a call cannot be failed without a row here, and --fail's list, lte-sim's help and
// the tests that walk every failable call all read this one table.
#ifndef SIM_FAILABLE_H
#define SIM_FAILABLE_H

#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

// clang-format off
#define SIM_FAILABLE_CALLS(X)            \
  X(HAL_Init)                            \
  X(HAL_UART_Init)                       \
  X(HAL_UART_DeInit)                     \
  X(HAL_UARTEx_SetTxFifoThreshold)       \
  X(HAL_UARTEx_SetRxFifoThreshold)       \
  X(HAL_UARTEx_DisableFifoMode)          \
  X(HAL_UART_Transmit)                   \
  X(HAL_UART_Receive_IT)                 \
  X(HAL_PWREx_ControlVoltageScaling)     \
  X(HAL_RCC_OscConfig)                   \
  X(HAL_RCC_ClockConfig)                 \
  X(HAL_RCCEx_PeriphCLKConfig)           \
  X(HAL_RTC_Init)                        \
  X(HAL_RTCEx_PrivilegeModeSet)          \
  X(HAL_RTCEx_SetWakeUpTimer)            \
  X(HAL_ICACHE_ConfigAssociativityMode)  \
  X(HAL_ICACHE_Enable)
// clang-format on

namespace sim {

// Each failable call by the name of its function.
enum class Failable : unsigned char {
#define SIM_FAILABLE_ENUMERATOR(name) name,
  SIM_FAILABLE_CALLS(SIM_FAILABLE_ENUMERATOR)
#undef SIM_FAILABLE_ENUMERATOR
};

inline constexpr std::string_view kFailableNames[] = {
#define SIM_FAILABLE_NAME(name) #name,
    SIM_FAILABLE_CALLS(SIM_FAILABLE_NAME)
#undef SIM_FAILABLE_NAME
};
inline constexpr size_t kFailableCount = std::size(kFailableNames);

constexpr std::string_view NameOf(Failable call) {
  return kFailableNames[static_cast<size_t>(call)];
}

// The row of the call named `name`; nothing for a call that cannot fail.
std::optional<Failable> FailableNamed(std::string_view name);

}  // namespace sim

#endif  // SIM_FAILABLE_H
