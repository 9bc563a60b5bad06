// The connectivity test: bring-up of the modem and the network report.
#ifndef LTE_COMMS_H
#define LTE_COMMS_H

// Runs the whole connectivity test; 0 when an attempt ended with a positive verdict, else -1.
int Network_Init(void);

#endif  // LTE_COMMS_H
