/*
 * Turns an exception of whatever type into one JSON shape. DescribeCurrentException rethrows the
 * exception in flight and lets its catch clauses sort it; the boost-based ones go through
 * ReportBoost, which picks the description and code, and Report builds the object. No state is
 * kept between calls.
 */
#include "ErrorReport.h"

#include <cxxabi.h>

#include <boost/exception/exception.hpp>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>
#include <typeinfo>

#include "Core/Exceptions.h"

namespace VazezavProbe {

std::string ReadableTypeName(const char* mangled) {
  if (!mangled) return "unknown";
  int status = 0;
  // The demangler returns a malloc'd buffer, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && readable ? readable.get() : mangled;
  static constexpr std::string_view kWrapper = "boost::wrapexcept<";
  // "boost::wrapexcept<Foo>" has 22 characters and the prefix 18, so substr(18, 3) leaves "Foo";
  // an empty pair of brackets stays as it is.
  if (name.size() > kWrapper.size() + 1 && name.compare(0, kWrapper.size(), kWrapper) == 0 && name.back() == '>') {
    name = name.substr(kWrapper.size(), name.size() - kWrapper.size() - 1);
  }
  return name;
}

namespace {

nlohmann::ordered_json Report(std::string description, int code, const std::type_info& type) {
  return {{"description", std::move(description)}, {"code", code}, {"type", ReadableTypeName(type.name())}};
}

// The boost::exception side of an exception: its description and code entries.
nlohmann::ordered_json ReportBoost(const boost::exception& e, const char* what, const std::type_info& type) {
  std::string description = Talvek::ErrorDescription(e);
  if (description.empty() && what) description = what;
  // With neither a tag nor a what() text, the type name keeps the description from being empty.
  if (description.empty()) description = ReadableTypeName(type.name());
  return Report(std::move(description), Talvek::ErrorCode(e, 0), type);
}

}  // namespace

nlohmann::ordered_json DescribeCurrentException() {
  try {
    // With no exception in flight, this bare throw would call std::terminate.
    throw;
  } catch (const Talvek::Exception& e) {
    return ReportBoost(e, e.what(), typeid(e));
  } catch (const boost::exception& e) {
    // Also a std::exception when it came through boost::throw_exception.
    const auto* standard = dynamic_cast<const std::exception*>(&e);
    return ReportBoost(e, standard ? standard->what() : nullptr, typeid(e));
  } catch (const std::exception& e) {
    return Report(e.what(), 0, typeid(e));
  } catch (...) {
    // Nothing is bound here for typeid, so the C++ runtime is asked; it may return null for a
    // foreign exception.
    const std::type_info* type = abi::__cxa_current_exception_type();
    const std::string name = type ? ReadableTypeName(type->name()) : std::string("unknown");
    return {{"description", "unknown exception of type " + name}, {"code", 0}, {"type", name}};
  }
}

nlohmann::ordered_json ProbeError(const std::string& description) {
  return {{"description", description}, {"code", 0}, {"type", nullptr}};
}

}  // namespace VazezavProbe
