// The connectivity test. For now it only switches the modem on: the modem driver that would talk
// to it is not there yet, so no attempt can succeed.
#include "lte_comms.h"

#include "gpio.h"

int Network_Init(void) {
  LTE_HardwarePowerUp();
  return -1;
}
