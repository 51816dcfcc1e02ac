// Umbrella header of the core framework: everything a device, a tool or generated code
// needs from the framework comes in through this one name. The Qt text conversions
// (acore/aqt.h) are left out: only Qt-facing code includes them.
#pragma once

#include "acore/aarith.h"
#include "acore/abitbuffer.h"
#include "acore/abitcodes.h"
#include "acore/abitreader.h"
#include "acore/aclock.h"
#include "acore/adata.h"
#include "acore/adelegate.h"
#include "acore/adelta.h"
#include "acore/adigest.h"
#include "acore/afile.h"
#include "acore/aimage.h"
#include "acore/alog.h"
#include "acore/apack.h"
#include "acore/apath.h"
#include "acore/astring.h"
#include "acore/atarray.h"
#include "acore/atextmap.h"
#include "acore/athash.h"
#include "acore/atranslate.h"
#include "acore/avariant.h"
#include "acore/avarint.h"
#include "acore/aworker.h"
#include "acore/axobject.h"
