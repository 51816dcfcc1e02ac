// The scratch folder fixture lives in testsupport/scratch_dir.h; this name is kept for the test
// files that still include it here.
#pragma once

#include "testsupport/scratch_dir.h"
