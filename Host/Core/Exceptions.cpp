#include "Core/Exceptions.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <boost/exception/get_error_info.hpp>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <typeinfo>

namespace Talvek {

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// The readable form of a mangled name; the name itself when it is not one.
std::string Demangle(const char* mangled) {
  int status = 0;
  std::unique_ptr<char, FreeDeleter> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status));
  return status == 0 && readable ? std::string(readable.get()) : std::string(mangled);
}

// boost::throw_exception wraps the thrown type; a reader wants the type that was thrown.
std::string Unwrapped(std::string name) {
  static constexpr std::string_view kWrapper = "boost::wrapexcept<";
  if (name.size() > kWrapper.size() + 1 && name.compare(0, kWrapper.size(), kWrapper) == 0 && name.back() == '>') {
    return name.substr(kWrapper.size(), name.size() - kWrapper.size() - 1);
  }
  return name;
}

// what() hands out a pointer, so each type's name is made once and kept for the
// life of the process; entries are never erased, so the pointers stay valid.
const char* TypeName(const std::type_info& type) {
  static std::mutex mutex;
  static std::map<std::type_index, std::string> names;
  std::lock_guard<std::mutex> lock(mutex);
  auto found = names.find(type);
  if (found == names.end()) found = names.emplace(type, Unwrapped(Demangle(type.name()))).first;
  return found->second.c_str();
}

// One backtrace_symbols line, "module(mangled+0x1f) [0x...]", with the name demangled.
std::string ReadableFrame(const char* frame) {
  const std::string_view line(frame);
  const auto open = line.find('(');
  const auto plus = line.find('+', open);
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) {
    return std::string(line);
  }
  const std::string mangled(line.substr(open + 1, plus - open - 1));
  return std::string(line.substr(0, open + 1)) + Demangle(mangled.c_str()) + std::string(line.substr(plus));
}

}  // namespace

std::string GetCallStack() {
  constexpr int kMaxFrames = 128;
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  std::unique_ptr<char*, FreeDeleter> symbols(backtrace_symbols(frames, count));
  if (!symbols) return std::string();
  std::string stack;
  // Frame 0 is this function; the caller wants to see where it was called from.
  for (int i = 1; i < count; ++i) {
    stack += ReadableFrame(symbols.get()[i]);
    stack += '\n';
  }
  return stack;
}

// The destructors are the key functions of their classes: defining them here
// puts the vtables and typeinfo in this library, so a plug-in that throws and a
// host that catches agree on the types.
Exception::~Exception() = default;

const char* Exception::what() const noexcept {
  if (const std::string* description = boost::get_error_info<TagDescription>(*this)) {
    return description->c_str();
  }
  try {
    return TypeName(typeid(*this));
  } catch (...) {
    return typeid(*this).name();
  }
}

namespace Core {
CoreException::~CoreException() = default;
IOException::~IOException() = default;

MemoryException::MemoryException(const std::string& description, int requestedSize) : requestedSize_(requestedSize) {
  *this << TagDescription(description);
}
MemoryException::~MemoryException() = default;
}  // namespace Core

namespace Proc {
ProcException::~ProcException() = default;
ParserException::~ParserException() = default;
DVDReaderException::~DVDReaderException() = default;
}  // namespace Proc

namespace Conf {
FormatException::~FormatException() = default;
}  // namespace Conf

std::string ErrorDescription(const boost::exception& e) {
  const std::string* description = boost::get_error_info<TagDescription>(e);
  return description ? *description : std::string();
}

int ErrorCode(const boost::exception& e, int fallback) {
  const int* code = boost::get_error_info<TagTranscodingErrorCode>(e);
  return code ? *code : fallback;
}

}  // namespace Talvek
