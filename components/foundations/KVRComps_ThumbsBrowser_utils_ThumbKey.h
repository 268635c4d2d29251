#pragma once

// The thumbnail cache key (TB_MakeThumbKey) lives with the other picture routines.
#include "KVRComps_ThumbsBrowser_utils.h"
