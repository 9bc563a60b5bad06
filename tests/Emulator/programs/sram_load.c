/* Contents linked to load straight into SRAM, which a programmer cannot flash. */
#include "program.h"

__attribute__((section(".ramdata"))) volatile uint32_t in_sram = 5;

int main(void) { return (int)in_sram; }
