/* The encap-id messages' descriptors for the codec engine, from the schema in encapwire.h: the
 * codec itself and code that walks encodings embedding the key use the same ones. C++ only. */
#ifndef PLAT_ENCAPWIRE_DESC_H
#define PLAT_ENCAPWIRE_DESC_H

#include "plat/encapwire.h"
#include "vexl/engine.h"

namespace plat::encapwire {
#define VEXL_MSG VEXL_DESC_MSG
#define VEXL_F VEXL_DESC_F
#define VEXL_M VEXL_DESC_M
#define VEXL_END VEXL_DESC_END
PLAT_ENCAPWIRE_SCHEMA
#undef VEXL_MSG
#undef VEXL_F
#undef VEXL_M
#undef VEXL_END
}  // namespace plat::encapwire

#endif
