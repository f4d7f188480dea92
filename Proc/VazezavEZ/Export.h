// The plug-in's public face: the registration entry and the two factories.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "Proc/Registry.h"

namespace Talvek::Proc {

// A ParserFF for a file, a ParserDVD for a DVD title path.
boost::intrusive_ptr<IParser> CreateParserFF(boost::intrusive_ptr<IDataInput> input);

boost::intrusive_ptr<IDVDReader> CreateDVDReader(const ioPath& discPath,
                                                 boost::intrusive_ptr<ISourceFactory> sourceFactory,
                                                 boost::intrusive_ptr<IPreviewFactory> previewFactory);

}  // namespace Talvek::Proc

// The library's only export.
extern "C" __attribute__((visibility("default"))) void Registrator(Talvek::Proc::IRegistry* registry);
