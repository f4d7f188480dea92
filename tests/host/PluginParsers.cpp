/*
 * Loads the plug-in library, lets it register itself with a minimal registry and keeps the FFmpeg
 * parser factory it offers, then uses that factory to open files. Load problems and refused files
 * become test failures with a null result, so callers have just the pointer to check.
 */
#include "PluginParsers.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <exception>

#include "Conf/Format.h"
#include "Proc/DataInput.h"
#include "Proc/Registry.h"

namespace hosttest {

namespace {

class ParserImplRegistry final : public Talvek::Proc::IRegistry {
 public:
  void RegisterFormatParser(const std::string&, const std::string&, Talvek::Proc::ParserFactory) override {}
  void RegisterParserImpl(const std::string& implName, Talvek::Proc::ParserFactory factory) override {
    if (implName == Talvek::Conf::IFormatFile::PARSER_FFMPEG_IMPL) parserFactory = factory;
  }
  void RegisterDVDReaderFactory(Talvek::Proc::DVDReaderFactory) override {}
  Talvek::Proc::ParserFactory parserFactory = nullptr;
};

// Loaded once and never closed: parsers made by it run its code until the process ends.
Talvek::Proc::ParserFactory PluginParserFactory() {
  // The static runs the loading once, even with several threads; a null from a failed load is kept
  // too, so it is not tried again.
  static const Talvek::Proc::ParserFactory factory = []() -> Talvek::Proc::ParserFactory {
    // RTLD_NOW resolves symbols at load time, so a missing one is reported here and not in the
    // middle of a test.
    void* library = dlopen(VAZEZAV_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      ADD_FAILURE() << dlerror();
      return nullptr;
    }
    auto registrator =
        reinterpret_cast<Talvek::Proc::RegistratorFunction>(dlsym(library, Talvek::Proc::kRegistratorSymbol));
    if (!registrator) {
      ADD_FAILURE() << "no " << Talvek::Proc::kRegistratorSymbol << " in " << VAZEZAV_PLUGIN_PATH;
      return nullptr;
    }
    ParserImplRegistry registry;
    registrator(&registry);
    // The registry dies here; the copied factory outlives it.
    return registry.parserFactory;
  }();
  return factory;
}

}  // namespace

boost::intrusive_ptr<Talvek::Proc::IParser> OpenWithPlugin(const std::string& path, bool mayFail) {
  const Talvek::Proc::ParserFactory factory = PluginParserFactory();
  if (!factory) {
    ADD_FAILURE() << "the plug-in registered no " << Talvek::Conf::IFormatFile::PARSER_FFMPEG_IMPL << " parser";
    return nullptr;
  }
  try {
    boost::intrusive_ptr<Talvek::Proc::IParser> parser = factory(Talvek::FileDataInput::Create(path));
    // A null parser is reported even with mayFail, which excuses exceptions alone.
    if (!parser) ADD_FAILURE() << "no parser for " << path;
    return parser;
  } catch (const std::exception& e) {
    if (!mayFail) ADD_FAILURE() << path << ": " << e.what();
    return nullptr;
  }
}

std::string Fixture(const std::string& name) { return std::string(VAZEZAV_FIXTURE_DIR) + "/" + name; }

}  // namespace hosttest
