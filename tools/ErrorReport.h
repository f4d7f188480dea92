// What the probe says about an exception a plug-in let out.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace VazezavProbe {

// {"description", "code", "type"} of the exception being handled; call only
// inside a catch block. The description is the host's TagDescription entry
// (what() when there is none), the code its TagTranscodingErrorCode (0 when
// none), the type the demangled name of the thrown object's dynamic type.
nlohmann::ordered_json DescribeCurrentException();

// An error of the probe's own (no exception behind it) in the same shape: code 0, no type.
nlohmann::ordered_json ProbeError(const std::string& description);

// A mangled type name made readable, with boost::throw_exception's wrapper
// taken off so that the name is the type the thrower chose.
std::string ReadableTypeName(const char* mangled);

}  // namespace VazezavProbe
