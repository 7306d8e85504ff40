// The client's connection options from the configuration in effect.
#pragma once

#include "api/client.h"
#include "config/config.h"

namespace kivrel::app {

// The upload limit is shared by the parallel uploads: each gets its part, so
// together they stay under it even when all run at once.
api::ConnectionOptions ConnectionOf(const config::Config& c);

}  // namespace kivrel::app
