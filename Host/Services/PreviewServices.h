// Host services a DVD reader is given to make preview pictures of titles.
#pragma once

#include "Core/RefCount.h"

namespace Talvek::Proc {

class ISourceFactory : public virtual IRefCountable {};
class IPreviewFactory : public virtual IRefCountable {};

}  // namespace Talvek::Proc
