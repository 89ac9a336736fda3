/* The counts of the cost programs' allocator (cost_alloc.c). */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct
{
  size_t Live;    /* bytes held now (blocks at their usable size, anonymous mappings) */
  size_t Peak;    /* the most held at once since the last reset */
  size_t Total;   /* bytes allocated since the last reset */
  size_t Refused; /* requests refused for passing the limit */
} TCostCounts;

/* Starts counting afresh from what is held now; from here on at most limit more bytes may be
   held at once. */
void CostReset(size_t limit);
TCostCounts CostCounts(void);

#ifdef __cplusplus
}
#endif
