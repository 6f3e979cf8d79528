// The platform plug-in's slot table. The binding at load fills it; the wrappers of its slots
// (fib_plat_wrappers.cc, fib_plat_update.cc) are the only callers.
#include "fib_plat_funcs.h"

fib_plat_funcs_st fib_plat_funcs;
