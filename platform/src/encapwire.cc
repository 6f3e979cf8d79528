// Encap-id codec: the schema of plat/encapwire.h run by the shared codec engine, one set of
// exported functions per message.
#include "plat/encapwire_desc.h"

using namespace plat::encapwire;

#define VEXL_F VEXL_IGNORE_F
#define VEXL_M VEXL_IGNORE_M
#define VEXL_END VEXL_IGNORE_END
#define VEXL_MSG(name, ptype) VEXL_DEFINE_CODEC(name, FWD_EXPORT)
PLAT_ENCAPWIRE_SCHEMA
#undef VEXL_MSG
#undef VEXL_F
#undef VEXL_M
#undef VEXL_END
