// Loads the parser plug-in as the host framework does: dlopen, look up the
// Registrator export, and hand it a registry that keeps what it registers.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Proc/Registry.h"

namespace VazezavProbe {

// Everything a plug-in registered, in the order it did.
class RecordingRegistry final : public Talvek::Proc::IRegistry {
 public:
  struct FormatParser {
    std::string formatName, implName;
    Talvek::Proc::ParserFactory factory;
  };

  void RegisterFormatParser(const std::string& formatName, const std::string& implName,
                            Talvek::Proc::ParserFactory factory) override;
  void RegisterParserImpl(const std::string& implName, Talvek::Proc::ParserFactory factory) override;
  void RegisterDVDReaderFactory(Talvek::Proc::DVDReaderFactory factory) override;

  const std::vector<std::pair<std::string, Talvek::Proc::ParserFactory>>& ParserImpls() const { return impls_; }
  const std::vector<FormatParser>& FormatParsers() const { return formats_; }
  Talvek::Proc::DVDReaderFactory DVDReader() const { return dvdReader_; }

  // The implementation registered under PARSER_FFMPEG_IMPL, else the first
  // one registered; null when there is none.
  Talvek::Proc::ParserFactory ParserFactory() const;

 private:
  std::vector<std::pair<std::string, Talvek::Proc::ParserFactory>> impls_;
  std::vector<FormatParser> formats_;
  Talvek::Proc::DVDReaderFactory dvdReader_ = nullptr;
};

struct PluginError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The plug-in's default place: ../lib/libVazezavEZ.so from the running executable.
std::string DefaultPluginPath();

// Loads `path` and runs its Registrator on `registry`. The library is never
// unloaded: the parsers it makes run its code until the process ends.
// Throws PluginError when the library, its export or its registration fails.
void LoadPlugin(const std::string& path, RecordingRegistry& registry);

}  // namespace VazezavProbe
