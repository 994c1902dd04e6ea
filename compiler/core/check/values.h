// The values a module declares outside functions: its constants, checked against their types,
// and its module variables, which fill the module-variable table and get a written type when
// the source leaves it out.
#pragma once

#include "check/check.h"

void check_module_values(TcContext *ctx);
