// Encap-id codec: the schema of plat/encapwire.h run by the shared codec engine.
#include "plat/encapwire_desc.h"

using namespace plat::encapwire;

VEXL_DEFINE_CODEC(vexl_fib_encap_key_adj, FWD_EXPORT)
