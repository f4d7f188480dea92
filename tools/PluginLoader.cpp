/*
 * Opens the plug-in library and has it fill the caller's registry. LoadPlugin resolves one
 * exported function and calls it with the registry; the Register methods it may call back only
 * store what they are given. ParserFactory then picks from the stored factories, and LoadPlugin
 * makes the same pick to decide whether the plug-in is of any use.
 */
#include "PluginLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <exception>
#include <vector>

#include "Conf/Format.h"
#include "ErrorReport.h"

namespace VazezavProbe {

void RecordingRegistry::RegisterFormatParser(const std::string& formatName, const std::string& implName,
                                             Talvek::Proc::ParserFactory factory) {
  formats_.push_back({formatName, implName, factory});
}

void RecordingRegistry::RegisterParserImpl(const std::string& implName, Talvek::Proc::ParserFactory factory) {
  impls_.emplace_back(implName, factory);
}

void RecordingRegistry::RegisterDVDReaderFactory(Talvek::Proc::DVDReaderFactory factory) { dvdReader_ = factory; }

// A null factory can be stored, so both passes test for it: a null under the preferred name falls
// through to the first usable one.
Talvek::Proc::ParserFactory RecordingRegistry::ParserFactory() const {
  for (const auto& [name, factory] : impls_) {
    if (name == Talvek::Conf::IFormatFile::PARSER_FFMPEG_IMPL && factory) return factory;
  }
  for (const auto& [name, factory] : impls_) {
    if (factory) return factory;
  }
  return nullptr;
}

std::string DefaultPluginPath() {
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) throw PluginError("cannot tell where this program is (readlink /proc/self/exe failed)");
  // readlink does not terminate what it writes, so the string is built from the returned length.
  std::string exe(buffer.data(), static_cast<size_t>(length));
  const auto slash = exe.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
  return dir + "/../lib/libVazezavEZ.so";
}

void LoadPlugin(const std::string& path, RecordingRegistry& registry) {
  // RTLD_LOCAL as the host does: the plug-in must not rely on its symbols
  // being visible to anyone else.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    throw PluginError("cannot load plug-in " + path + ": " + (why ? why : "unknown dlopen error"));
  }
  // Drops any earlier error, so that the text read after dlsym belongs to this lookup.
  dlerror();
  void* symbol = dlsym(handle, Talvek::Proc::kRegistratorSymbol);
  if (!symbol) {
    const char* why = dlerror();
    throw PluginError("plug-in " + path + " has no " + Talvek::Proc::kRegistratorSymbol + ": " +
                      (why ? why : "symbol is null"));
  }
  auto registrator = reinterpret_cast<Talvek::Proc::RegistratorFunction>(symbol);
  try {
    registrator(&registry);
  } catch (...) {
    const nlohmann::ordered_json error = DescribeCurrentException();
    throw PluginError("plug-in " + path + " failed to register: " + error.value("description", std::string()) + " (" +
                      error.value("type", std::string()) + ")");
  }
  if (!registry.ParserFactory()) {
    throw PluginError("plug-in " + path + " registered no parser implementation");
  }
}

}  // namespace VazezavProbe
