/* The library veskvm100 is the compiler core alone with its embedding interface: its entry
 * makes nothing, and every object is made and destroyed by the host through the exports. This
 * unit, compiled as C, holds the public header to C's rules. */
#include "veskvm100.h"
