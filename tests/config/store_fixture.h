// The settings-store fixture under the name and in the place its first users knew; new tests
// include "support/store_fixture.h".
#pragma once

#include "../support/store_fixture.h"

namespace kovrane::config {

using test::StoreTest;

}  // namespace kovrane::config
