// Placeholder until the metadata record is available: nothing is written yet.

#include "KVRComps_ThumbsBrowser_Utils_Types.h"

bool TB_MetaSetTagValue(Platform::FileMetadata&, TThumbsbrowser_MetaData_Type, int,
                        const TThumbsbrowser_MetaTags&, const QString&)
{
    return false;
}
