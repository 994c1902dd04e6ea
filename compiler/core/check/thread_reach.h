// The module variables code on another thread reaches: every thread's function and every
// @any_thread function is searched through the calls its body makes, and a function on the way
// that uses a mutable module variable is reported with the path to it.
#pragma once

#include "check/check.h"

void check_thread_reach(TcContext *ctx);
