// Build-time settings of the EG91 modem driver and of the connectivity test that uses it. The
// build sets the three texts at the end from CMake cache variables; the values here are the
// defaults.
#ifndef EG91_CONF_H
#define EG91_CONF_H

#include <stdint.h>

// Reply time limit of a command that does not give its own, counted from the end of the pause.
inline constexpr uint32_t EG91_DEFAULT_TIMEOUT_MS = 350U;

// Pause after every command is sent, before its reply is read: the modem needs it to take the
// line in, and the reply waits meanwhile in the receive ring buffer.
inline constexpr uint32_t EG91_CMD_PAUSE_MS = 200U;

// Floor of a read's time budget: the time (Length + EG91_RX_SLACK_BYTES) characters take at
// EG91_RX_BAUDRATE, reckoning EG91_RX_BITS_PER_BYTE bit times per character generously.
inline constexpr uint32_t EG91_RX_BAUDRATE = 115200U;
inline constexpr uint32_t EG91_RX_BITS_PER_BYTE = 16U;
inline constexpr uint32_t EG91_RX_SLACK_BYTES = 15U;

// Host the ping test sends its echo requests to, in dotted-decimal form. The build sets it from
// the CMake cache variable LTE_PING_HOST.
#ifndef EG91_PING_HOST
#define EG91_PING_HOST "8.8.8.8"
#endif

// Internet APNs of the GLOBE and DITO networks (CMake: LTE_GLOBE_APN, LTE_DITO_APN), each at most
// 29 characters. SMART's APN, "internet", is fixed.
#ifndef LTE_GLOBE_APN
#define LTE_GLOBE_APN "internet.globe.com.ph"
#endif
#ifndef LTE_DITO_APN
#define LTE_DITO_APN "internet.dito.ph"
#endif

#endif  // EG91_CONF_H
