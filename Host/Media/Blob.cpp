/*
 * Hands out each new blob already held by a counting pointer.
 */
#include "Media/Blob.h"

namespace Talvek {

boost::intrusive_ptr<IBlob> BlobFF::Create(unsigned size) { return boost::intrusive_ptr<IBlob>(new BlobFF(size)); }

}  // namespace Talvek
