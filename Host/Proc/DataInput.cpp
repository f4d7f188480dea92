/*
 * Wraps a path in a reference-counted input; nothing is opened here.
 */
#include "Proc/DataInput.h"

namespace Talvek {

boost::intrusive_ptr<IDataInput> FileDataInput::Create(const ioPath& path) {
  return boost::intrusive_ptr<IDataInput>(new FileDataInput(path));
}

}  // namespace Talvek
