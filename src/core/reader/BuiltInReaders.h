#pragma once

#include "core/reader/ProviderReader.h"

namespace meterly {

// The reader of every provider in the table, in its order.
Readers builtInReaders();

} // namespace meterly
