// The registry a host hands to a plug-in's Registrator.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <string>

#include "Core/ioPath.h"
#include "Proc/DVDReader.h"
#include "Proc/DataInput.h"
#include "Proc/Parser.h"
#include "Services/PreviewServices.h"

namespace Talvek::Proc {

using ParserFactory = boost::intrusive_ptr<IParser> (*)(boost::intrusive_ptr<IDataInput> input);
using DVDReaderFactory = boost::intrusive_ptr<IDVDReader> (*)(const ioPath& discPath,
                                                              boost::intrusive_ptr<ISourceFactory> sourceFactory,
                                                              boost::intrusive_ptr<IPreviewFactory> previewFactory);

// Filled by the plug-in: its Registrator receives a pointer to one and calls the Register methods
// on it.
class IRegistry {
 public:
  virtual ~IRegistry() = default;
  // Factories are plain function pointers and carry no state, so a plug-in must stay loaded for as
  // long as its factories may be called.
  virtual void RegisterFormatParser(const std::string& formatName, const std::string& implName,
                                    ParserFactory factory) = 0;
  // Names an implementation alone, tied to no format name.
  virtual void RegisterParserImpl(const std::string& implName, ParserFactory factory) = 0;
  virtual void RegisterDVDReaderFactory(DVDReaderFactory factory) = 0;
};

// The plug-in's one export.
extern "C" typedef void (*RegistratorFunction)(IRegistry* registry);
// Must equal the exported name letter for letter; C linkage keeps that name unmangled for a lookup
// by symbol.
constexpr const char* kRegistratorSymbol = "Registrator";

}  // namespace Talvek::Proc
