/* libadjclient: the adjacency information base (AIB) client library. */
#ifndef ADJCLIENT_H
#define ADJCLIENT_H

#include "aib_adj.h"
#include "aib_bundle.h"
#include "aib_catalogue.h"
#include "aib_debug.h"
#include "aib_server.h"
#include "aib_shm.h"
#include "aib_types.h"

#endif
