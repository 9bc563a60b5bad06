// The vendor-layer API as this firmware uses it: result codes, handles and init records, instance
// identities, constants, operations and core intrinsics, and for each operation what the firmware
// relies on. Written for this project from what the firmware needs; every board (the chip, the
// simulated ones) implements these declarations with these guarantees, and the conformance suite
// (tests/conformance) checks them on each. What a board expects of the firmware in return is
// firmware_if.h.
//
// The records are plain C structs that the firmware zeroes and fills field by field. Fields the
// firmware never sets but the layer needs (handle states, the armed receive pointer) come after
// the ones it fills.
//
// Calls run in the main flow unless they say otherwise. On the HAL-level board of the host build
// a call that lets time pass (HAL_GetTick, HAL_Delay, HAL_UART_Transmit, the oscillator start-up,
// __WFI) may end the run by throwing through the firmware's frames (firmware_if.h).
#ifndef STM32WBAXX_HAL_H
#define STM32WBAXX_HAL_H

#include <stddef.h>
#include <stdint.h>

#include "stm32wbaxx_hal_conf.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------------------------
// Results
typedef enum {
  HAL_OK = 0x00,
  HAL_ERROR = 0x01,
  HAL_BUSY = 0x02,
  HAL_TIMEOUT = 0x03,
} HAL_StatusTypeDef;

#define HAL_MAX_DELAY 0xFFFFFFFFU

// ---------------------------------------------------------------------------------------------
// Interrupt numbers (negative: core exceptions)
typedef enum {
  NonMaskableInt_IRQn = -14,
  HardFault_IRQn = -13,
  MemoryManagement_IRQn = -12,
  BusFault_IRQn = -11,
  UsageFault_IRQn = -10,
  SVCall_IRQn = -5,
  DebugMonitor_IRQn = -4,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
  USART1_IRQn = 46,
  HSEM_IRQn = 68,
} IRQn_Type;

#define NVIC_PRIORITYGROUP_4 0x3U  // 4 bits of pre-emption priority, no sub-priority

// ---------------------------------------------------------------------------------------------
// Peripheral instances. Register blocks are opaque to the firmware: it only passes and compares
// these identities. The addresses are the chip's memory map.
typedef struct USART_TypeDef USART_TypeDef;
typedef struct GPIO_TypeDef GPIO_TypeDef;
typedef struct RTC_TypeDef RTC_TypeDef;

#define USART1 ((USART_TypeDef *)0x40013800UL)
#define LPUART1 ((USART_TypeDef *)0x46002400UL)
#define RTC ((RTC_TypeDef *)0x46007800UL)
#define GPIOA ((GPIO_TypeDef *)0x42020000UL)
#define GPIOB ((GPIO_TypeDef *)0x42020400UL)
#define GPIOC ((GPIO_TypeDef *)0x42020800UL)

// ---------------------------------------------------------------------------------------------
// GPIO
typedef enum {
  GPIO_PIN_RESET = 0,
  GPIO_PIN_SET = 1,
} GPIO_PinState;

typedef struct {
  uint32_t Pin;
  uint32_t Mode;
  uint32_t Pull;
  uint32_t Speed;
  uint32_t Alternate;
} GPIO_InitTypeDef;

#define GPIO_PIN_0 ((uint16_t)0x0001)
#define GPIO_PIN_1 ((uint16_t)0x0002)
#define GPIO_PIN_2 ((uint16_t)0x0004)
#define GPIO_PIN_3 ((uint16_t)0x0008)
#define GPIO_PIN_4 ((uint16_t)0x0010)
#define GPIO_PIN_5 ((uint16_t)0x0020)
#define GPIO_PIN_6 ((uint16_t)0x0040)
#define GPIO_PIN_7 ((uint16_t)0x0080)
#define GPIO_PIN_8 ((uint16_t)0x0100)
#define GPIO_PIN_9 ((uint16_t)0x0200)
#define GPIO_PIN_10 ((uint16_t)0x0400)
#define GPIO_PIN_11 ((uint16_t)0x0800)
#define GPIO_PIN_12 ((uint16_t)0x1000)
#define GPIO_PIN_13 ((uint16_t)0x2000)
#define GPIO_PIN_14 ((uint16_t)0x4000)
#define GPIO_PIN_15 ((uint16_t)0x8000)

#define GPIO_MODE_INPUT 0x0U
#define GPIO_MODE_OUTPUT_PP 0x1U
#define GPIO_MODE_AF_PP 0x2U
#define GPIO_MODE_ANALOG 0x3U

#define GPIO_NOPULL 0x0U
#define GPIO_PULLUP 0x1U
#define GPIO_PULLDOWN 0x2U

#define GPIO_SPEED_FREQ_LOW 0x0U
#define GPIO_SPEED_FREQ_MEDIUM 0x1U
#define GPIO_SPEED_FREQ_HIGH 0x2U
#define GPIO_SPEED_FREQ_VERY_HIGH 0x3U

#define GPIO_AF7_USART1 0x7U
#define GPIO_AF8_LPUART1 0x8U

// ---------------------------------------------------------------------------------------------
// UART / LPUART
typedef struct {
  uint32_t BaudRate;
  uint32_t WordLength;
  uint32_t StopBits;
  uint32_t Parity;
  uint32_t Mode;
  uint32_t HwFlowCtl;
  uint32_t OverSampling;
  uint32_t OneBitSampling;
  uint32_t ClockPrescaler;
} UART_InitTypeDef;

typedef struct {
  uint32_t AdvFeatureInit;
} UART_AdvFeatureInitTypeDef;

typedef enum {
  HAL_UART_STATE_RESET = 0x00,  // a zeroed handle: not initialised yet
  HAL_UART_STATE_READY = 0x20,
  HAL_UART_STATE_BUSY = 0x24,
  HAL_UART_STATE_BUSY_TX = 0x21,
  HAL_UART_STATE_BUSY_RX = 0x22,
} HAL_UART_StateTypeDef;

typedef struct UART_HandleTypeDef {
  USART_TypeDef *Instance;
  UART_InitTypeDef Init;
  UART_AdvFeatureInitTypeDef AdvancedInit;
  uint32_t FifoMode;
  // Kept by the layer.
  uint8_t *pRxBuffPtr;
  uint16_t RxXferSize;
  uint16_t RxXferCount;
  HAL_UART_StateTypeDef gState;   // transmit side and handle life cycle
  HAL_UART_StateTypeDef RxState;  // receive side
  uint32_t ErrorCode;
} UART_HandleTypeDef;

#define UART_WORDLENGTH_8B 0x0U
#define UART_STOPBITS_1 0x0U
#define UART_PARITY_NONE 0x0U
#define UART_MODE_TX_RX 0xCU
#define UART_HWCONTROL_NONE 0x0U
#define UART_OVERSAMPLING_16 0x0U
#define UART_ONE_BIT_SAMPLE_DISABLE 0x0U
#define UART_PRESCALER_DIV1 0x0U
#define UART_ADVFEATURE_NO_INIT 0x0U
#define UART_FIFOMODE_DISABLE 0x0U
#define UART_FIFOMODE_ENABLE 0x20000000U
#define UART_TXFIFO_THRESHOLD_1_8 0x0U
#define UART_RXFIFO_THRESHOLD_1_8 0x0U

#define HAL_UART_ERROR_NONE 0x0U
#define HAL_UART_ERROR_ORE 0x8U

// ---------------------------------------------------------------------------------------------
// RCC and PWR
typedef struct {
  uint32_t PLLState;
  uint32_t PLLSource;
  uint32_t PLLM;
  uint32_t PLLN;
  uint32_t PLLP;
  uint32_t PLLQ;
  uint32_t PLLR;
  uint32_t PLLFractional;
} RCC_PLLInitTypeDef;

typedef struct {
  uint32_t OscillatorType;
  uint32_t HSEState;
  uint32_t HSEDiv;
  uint32_t LSEState;
  uint32_t HSIState;
  uint32_t HSICalibrationValue;
  uint32_t LSIState;
  uint32_t LSIDiv;
  RCC_PLLInitTypeDef PLL1;
} RCC_OscInitTypeDef;

typedef struct {
  uint32_t ClockType;
  uint32_t SYSCLKSource;
  uint32_t AHBCLKDivider;
  uint32_t APB1CLKDivider;
  uint32_t APB2CLKDivider;
  uint32_t APB7CLKDivider;
  uint32_t AHB5_PLL1_CLKDivider;
  uint32_t AHB5_HSEHSI_CLKDivider;
} RCC_ClkInitTypeDef;

typedef struct {
  uint32_t PeriphClockSelection;
  uint32_t Usart1ClockSelection;
  uint32_t Lpuart1ClockSelection;
  uint32_t RTCClockSelection;
} RCC_PeriphCLKInitTypeDef;

#define PWR_REGULATOR_VOLTAGE_SCALE1 0x00010000U

#define RCC_OSCILLATORTYPE_NONE 0x0U
#define RCC_OSCILLATORTYPE_HSE 0x1U
#define RCC_OSCILLATORTYPE_HSI 0x2U
#define RCC_OSCILLATORTYPE_LSE 0x4U
#define RCC_OSCILLATORTYPE_LSI 0x8U

#define RCC_HSE_ON 0x00010000U
#define RCC_HSE_DIV1 0x0U
#define RCC_LSI_ON 0x04000000U
#define RCC_LSI_DIV1 0x0U
#define RCC_LSE_OFF 0x0U
#define RCC_HSI_OFF 0x0U

#define RCC_PLL_NONE 0x0U
#define RCC_PLL_OFF 0x1U
#define RCC_PLL_ON 0x2U
#define RCC_PLLSOURCE_NONE 0x0U
#define RCC_PLLSOURCE_HSI 0x2U
#define RCC_PLLSOURCE_HSE 0x3U

#define RCC_CLOCKTYPE_SYSCLK 0x01U
#define RCC_CLOCKTYPE_HCLK 0x02U
#define RCC_CLOCKTYPE_PCLK1 0x04U
#define RCC_CLOCKTYPE_PCLK2 0x08U
#define RCC_CLOCKTYPE_PCLK7 0x10U
#define RCC_CLOCKTYPE_HCLK5 0x20U

#define RCC_SYSCLKSOURCE_HSI 0x0U
#define RCC_SYSCLKSOURCE_HSE 0x2U
#define RCC_SYSCLKSOURCE_PLLCLK 0x3U

#define RCC_SYSCLK_DIV1 0x0U
#define RCC_HCLK_DIV1 0x0U
#define RCC_SYSCLK_PLL1_DIV1 0x0U
#define RCC_SYSCLK_PLL1_DIV2 0x4U
#define RCC_SYSCLK_HSEHSI_DIV1 0x0U

#define FLASH_LATENCY_0 0x0U
#define FLASH_LATENCY_1 0x1U

#define RCC_PERIPHCLK_USART1 0x00000001U
#define RCC_PERIPHCLK_LPUART1 0x00000200U
#define RCC_PERIPHCLK_RTC 0x00004000U
#define RCC_USART1CLKSOURCE_PCLK2 0x0U
#define RCC_LPUART1CLKSOURCE_PCLK7 0x0U
#define RCC_RTCCLKSOURCE_LSI 0x00000200U

// Bus clock gates of the peripherals the firmware uses.
typedef enum {
  RCC_GATE_PWR,
  RCC_GATE_HSEM,
  RCC_GATE_GPIOA,
  RCC_GATE_GPIOB,
  RCC_GATE_GPIOC,
  RCC_GATE_USART1,
  RCC_GATE_LPUART1,
  RCC_GATE_RTCAPB,
  RCC_GATE_COUNT,
} RCC_GateTypeDef;

void HAL_RCC_GateEnable(RCC_GateTypeDef gate);
void HAL_RCC_GateDisable(RCC_GateTypeDef gate);

#define __HAL_RCC_PWR_CLK_ENABLE() HAL_RCC_GateEnable(RCC_GATE_PWR)
#define __HAL_RCC_HSEM_CLK_ENABLE() HAL_RCC_GateEnable(RCC_GATE_HSEM)
#define __HAL_RCC_GPIOA_CLK_ENABLE() HAL_RCC_GateEnable(RCC_GATE_GPIOA)
#define __HAL_RCC_GPIOB_CLK_ENABLE() HAL_RCC_GateEnable(RCC_GATE_GPIOB)
#define __HAL_RCC_GPIOC_CLK_ENABLE() HAL_RCC_GateEnable(RCC_GATE_GPIOC)
#define __HAL_RCC_USART1_CLK_ENABLE() HAL_RCC_GateEnable(RCC_GATE_USART1)
#define __HAL_RCC_USART1_CLK_DISABLE() HAL_RCC_GateDisable(RCC_GATE_USART1)
#define __HAL_RCC_LPUART1_CLK_ENABLE() HAL_RCC_GateEnable(RCC_GATE_LPUART1)
#define __HAL_RCC_LPUART1_CLK_DISABLE() HAL_RCC_GateDisable(RCC_GATE_LPUART1)
#define __HAL_RCC_RTCAPB_CLK_ENABLE() HAL_RCC_GateEnable(RCC_GATE_RTCAPB)

// ---------------------------------------------------------------------------------------------
// RTC
typedef struct {
  uint32_t HourFormat;
  uint32_t AsynchPrediv;
  uint32_t SynchPrediv;
  uint32_t OutPut;
  uint32_t OutPutRemap;
  uint32_t OutPutPolarity;
  uint32_t OutPutType;
  uint32_t OutPutPullUp;
  uint32_t BinMode;
  uint32_t BinMixBcdU;
} RTC_InitTypeDef;

typedef enum {
  HAL_RTC_STATE_RESET = 0x00,
  HAL_RTC_STATE_READY = 0x01,
} HAL_RTCStateTypeDef;

typedef struct {
  RTC_TypeDef *Instance;
  RTC_InitTypeDef Init;
  HAL_RTCStateTypeDef State;
} RTC_HandleTypeDef;

typedef struct {
  uint32_t rtcPrivilegeFull;
  uint32_t rtcPrivilegeFeatures;
  uint32_t tampPrivilegeFull;
  uint32_t backupRegisterPrivZone;
  uint32_t backupRegisterStartZone2;
  uint32_t backupRegisterStartZone3;
  uint32_t MonotonicCounterPrivilege;
} RTC_PrivilegeStateTypeDef;

#define RTC_HOURFORMAT_24 0x0U
#define RTC_OUTPUT_DISABLE 0x0U
#define RTC_OUTPUT_REMAP_NONE 0x0U
#define RTC_OUTPUT_POLARITY_HIGH 0x0U
#define RTC_OUTPUT_TYPE_PUSHPULL 0x40000000U
#define RTC_OUTPUT_PULLUP_NONE 0x0U
#define RTC_BINARY_NONE 0x0U
#define RTC_WAKEUPCLOCK_RTCCLK_DIV16 0x0U

// ---------------------------------------------------------------------------------------------
// Instruction cache
#define ICACHE_1WAY 0x0U
#define ICACHE_2WAYS 0x4U

// ---------------------------------------------------------------------------------------------
// Operations
//
// Set-up calls return HAL_OK on success and HAL_ERROR, HAL_BUSY or HAL_TIMEOUT on failure, as each
// says below; the firmware treats every result but HAL_OK as fatal (Error_Handler) and never
// tells the failures apart. Any set-up call may also refuse, with HAL_ERROR, a setting that the
// board's vendor layer does not provide: a layer need provide only what the firmware sets up
// (Core/Src/main.cpp, usart.cpp, rtc.cpp, icache.cpp). A set-up call that waits for the hardware
// to report ready (an oscillator, the regulator, a peripheral's enable acknowledgement, the RTC's
// initialisation mode) waits a bounded time measured on the tick, so it needs HAL_Init first,
// and returns HAL_TIMEOUT when the flag does not come.

// ----- start-up, tick and delay

// Sets 4 bits of pre-emption priority (NVIC_PRIORITYGROUP_4), starts SysTick at 1 ms from the
// current core clock (16 MHz HSI after reset) at priority TICK_INT_PRIORITY, then calls
// HAL_MspInit. Leaves the tick counter as it is: only power-on clears it. HAL_OK, or HAL_ERROR
// when the tick cannot be started.
HAL_StatusTypeDef HAL_Init(void);
// Adds one to the tick counter. Called by the firmware's SysTick_Handler, in the interrupt.
void HAL_IncTick(void);
// The tick counter: one count per millisecond from HAL_Init on, wrapping at 2^32, so every
// timeout is the difference of two readings. Any context. Written only by the tick interrupt.
// On a simulated board a reading lets time pass, so a loop that waits on it always progresses.
uint32_t HAL_GetTick(void);
// Returns after at least Delay + 1 counts of the tick from the call (HAL_MAX_DELAY: never): never
// less than Delay ms, at most Delay + 1 ms. Interrupts keep running meanwhile; with the tick
// masked (PRIMASK set, or from an interrupt of equal or higher priority) it never returns.
void HAL_Delay(uint32_t Delay);

// ----- UART and LPUART

// For a handle in HAL_UART_STATE_RESET first calls HAL_UART_MspInit (clocks, pins, interrupt);
// a handle already set up keeps them. Then sets the port up from Init (8 data bits, no parity,
// 1 stop bit at BaudRate), which stops any reception and empties the receiver, and leaves both
// states HAL_UART_STATE_READY. HAL_ERROR for a null handle, another instance or a baud rate of
// 0; HAL_TIMEOUT when the port does not acknowledge its enable in time.
HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef *huart);
// Calls HAL_UART_MspDeInit, switches the port off, stops reception and leaves the handle in
// HAL_UART_STATE_RESET, so the next HAL_UART_Init wires it again. HAL_ERROR for a null handle
// or another instance.
HAL_StatusTypeDef HAL_UART_DeInit(UART_HandleTypeDef *huart);
// FIFO settings of a port set up by HAL_UART_Init; HAL_ERROR for any other handle. With the FIFO
// disabled each received character raises its own interrupt, and the thresholds have no effect.
HAL_StatusTypeDef HAL_UARTEx_SetTxFifoThreshold(UART_HandleTypeDef *huart, uint32_t Threshold);
HAL_StatusTypeDef HAL_UARTEx_SetRxFifoThreshold(UART_HandleTypeDef *huart, uint32_t Threshold);
HAL_StatusTypeDef HAL_UARTEx_DisableFifoMode(UART_HandleTypeDef *huart);
// Sends Size characters and returns after the stop bit of the last one has left the line: 10
// bit times per character at the port's rate. Interrupts, the receive interrupt among them,
// keep running meanwhile. HAL_BUSY for a handle not set up or already sending; HAL_ERROR for no
// data; HAL_TIMEOUT when the transmitter does not take a character or finish within Timeout ms,
// and at once, whatever Timeout, while the port's bus clock is off. The firmware passes
// HAL_MAX_DELAY and takes any result but HAL_OK as a failed send.
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef *huart, const uint8_t *pData, uint16_t Size,
                                    uint32_t Timeout);
// Arms one reception of Size characters into pData and returns at once (the firmware always asks
// for one). The port's interrupt stores each character through HAL_UART_IRQHandler; when Size
// have arrived, reception is disarmed (RxState HAL_UART_STATE_READY) and HAL_UART_RxCpltCallback
// runs, in the interrupt, where the firmware arms the next one. A character that arrived while
// nothing was armed waits in the receive register and is taken as soon as reception is armed:
// before this call returns, unless interrupts are masked. A second character arriving while one
// waits unread is an overrun: the interrupt stores the waiting character, sets
// HAL_UART_ERROR_ORE and ends the reception without the completion callback; no error callback
// is wired, so reception stays off until the port is set up again. HAL_BUSY for a handle not set
// up or already receiving; HAL_ERROR for no buffer or a size of 0.
HAL_StatusTypeDef HAL_UART_Receive_IT(UART_HandleTypeDef *huart, uint8_t *pData, uint16_t Size);
// The port's interrupt work, as HAL_UART_Receive_IT describes it. Called by the firmware's
// USART1_IRQHandler, in the interrupt.
void HAL_UART_IRQHandler(UART_HandleTypeDef *huart);

// ----- GPIO: set-up and writes take effect only while the port's clock runs.

// Sets up each pin of Init->Pin as Init says.
void HAL_GPIO_Init(GPIO_TypeDef *GPIOx, const GPIO_InitTypeDef *GPIO_Init);
// Returns the pins to their reset state.
void HAL_GPIO_DeInit(GPIO_TypeDef *GPIOx, uint32_t GPIO_Pin);
// Drives every pin of GPIO_Pin high or low in one write; a line changes only where its level
// does.
void HAL_GPIO_WritePin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState);

// ----- power and clocks

// Sets the regulator's voltage range. HAL_TIMEOUT when it does not report ready in time.
HAL_StatusTypeDef HAL_PWREx_ControlVoltageScaling(uint32_t VoltageScaling);
// Switches on the oscillators and PLL1 that RCC_OscInitStruct asks for and waits until each
// reports ready (about 1 ms on the HAL-level board); the tick keeps running. HAL_ERROR for a PLL
// whose source is off or whose dividers are 0; HAL_TIMEOUT when one does not become ready.
HAL_StatusTypeDef HAL_RCC_OscConfig(const RCC_OscInitTypeDef *RCC_OscInitStruct);
// Switches the system clock to its source, sets the bus dividers and the flash latency, and
// re-times SysTick for the new core clock: still one count per millisecond, the counter kept.
// HAL_ERROR for a source that is not running or a divider not supported; HAL_TIMEOUT when the
// switch is not reported in time.
HAL_StatusTypeDef HAL_RCC_ClockConfig(const RCC_ClkInitTypeDef *RCC_ClkInitStruct,
                                      uint32_t FLatency);
// Selects the kernel clocks that PeriphClockSelection names. HAL_TIMEOUT when the backup domain
// (the RTC's clock) does not become writable in time.
HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(const RCC_PeriphCLKInitTypeDef *PeriphClkInit);

// ----- RTC

// For a handle in HAL_RTC_STATE_RESET first calls HAL_RTC_MspInit; then sets the calendar up
// from Init and leaves the handle HAL_RTC_STATE_READY. HAL_ERROR for a null handle or another
// instance; HAL_TIMEOUT when the initialisation mode is not entered in time.
HAL_StatusTypeDef HAL_RTC_Init(RTC_HandleTypeDef *hrtc);
// HAL_ERROR for a null handle or state.
HAL_StatusTypeDef HAL_RTCEx_PrivilegeModeSet(RTC_HandleTypeDef *hrtc,
                                             const RTC_PrivilegeStateTypeDef *privilegeState);
// Starts the wake-up timer, without its interrupt. HAL_ERROR for a handle not set up by
// HAL_RTC_Init; HAL_TIMEOUT when the timer does not become writable in time.
HAL_StatusTypeDef HAL_RTCEx_SetWakeUpTimer(RTC_HandleTypeDef *hrtc, uint32_t WakeUpCounter,
                                           uint32_t WakeUpClock);

// ----- instruction cache

// Only while the cache is off: HAL_ERROR once it is enabled.
HAL_StatusTypeDef HAL_ICACHE_ConfigAssociativityMode(uint32_t AssociativityMode);
// Switches the cache on.
HAL_StatusTypeDef HAL_ICACHE_Enable(void);

// ----- interrupt controller

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup);
// Pre-emption priority 0 (highest) to 15; with NVIC_PRIORITYGROUP_4 there is no sub-priority. An
// interrupt pre-empts only a lower priority (a higher number); on equal priority the lower
// exception number goes first (SysTick before USART1).
void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority);
// A request already raised is taken before the call returns, unless interrupts are masked.
void HAL_NVIC_EnableIRQ(IRQn_Type IRQn);
// Requests raised from now on wait until the line is enabled again.
void HAL_NVIC_DisableIRQ(IRQn_Type IRQn);

// Called by the firmware's HSEM_IRQHandler. No semaphore is ever taken, so there is nothing to do.
void HAL_HSEM_IRQHandler(void);

// Callbacks the firmware supplies; the layer calls them (when: firmware_if.h).
void HAL_MspInit(void);
void HAL_UART_MspInit(UART_HandleTypeDef *huart);
void HAL_UART_MspDeInit(UART_HandleTypeDef *huart);
void HAL_UART_RxCpltCallback(UART_HandleTypeDef *huart);
void HAL_RTC_MspInit(RTC_HandleTypeDef *hrtc);

// ---------------------------------------------------------------------------------------------
// Core intrinsics

// Set and clear PRIMASK. Interrupts that became due while masked (missed ticks collapse into one)
// are taken before __enable_irq returns.
void __disable_irq(void);
void __enable_irq(void);
// Waits for an interrupt. The firmware's two endless loops call it: the final idle with
// interrupts enabled, the fatal stop with them masked. A simulated board ends the run there once
// nothing could change any more: with interrupts masked, or with nothing but the tick left that
// could raise one.
void __WFI(void);

#ifdef __cplusplus
}
#endif

#endif  // STM32WBAXX_HAL_H
