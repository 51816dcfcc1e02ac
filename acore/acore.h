// Umbrella header of the core framework: everything a device, a tool or generated code
// needs from the framework comes in through this one name.
#pragma once

#if __has_include("astring.h")
#include "astring.h"
#endif
#if __has_include("adata.h")
#include "adata.h"
#endif
#if __has_include("atarray.h")
#include "atarray.h"
#endif
#if __has_include("athash.h")
#include "athash.h"
#endif
#if __has_include("avariant.h")
#include "avariant.h"
#endif
#if __has_include("atranslate.h")
#include "atranslate.h"
#endif
#if __has_include("adigest.h")
#include "adigest.h"
#endif
#if __has_include("aclock.h")
#include "aclock.h"
#endif
#if __has_include("atextmap.h")
#include "atextmap.h"
#endif
#if __has_include("axobject.h")
#include "axobject.h"
#endif
#if __has_include("afile.h")
#include "afile.h"
#endif
#if __has_include("apath.h")
#include "apath.h"
#endif
#if __has_include("apack.h")
#include "apack.h"
#endif
#if __has_include("avarint.h")
#include "avarint.h"
#endif
#if __has_include("abitbuffer.h")
#include "abitbuffer.h"
#endif
#if __has_include("abitcodes.h")
#include "abitcodes.h"
#endif
#if __has_include("adelta.h")
#include "adelta.h"
#endif
#if __has_include("aimage.h")
#include "aimage.h"
#endif
#if __has_include("abitreader.h")
#include "abitreader.h"
#endif
#if __has_include("aworker.h")
#include "aworker.h"
#endif
