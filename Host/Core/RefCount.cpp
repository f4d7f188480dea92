#include "Core/RefCount.h"

namespace Talvek {

// Out of line so that every intrusive_ptr, in the host or in a plug-in, counts
// through the object's own virtual AddRef/Release and so frees it in the module
// that allocated it.
void intrusive_ptr_add_ref(IRefCountable* object) { object->AddRef(); }

void intrusive_ptr_release(IRefCountable* object) { object->Release(); }

}  // namespace Talvek
