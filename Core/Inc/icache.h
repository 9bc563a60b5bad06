// The instruction cache.
#ifndef ICACHE_H
#define ICACHE_H

void MX_ICACHE_Init(void);

#endif  // ICACHE_H
