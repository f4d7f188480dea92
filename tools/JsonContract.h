// The shape every JSON answer of the probe has, whatever it answers: an array
// for --json (of one answer or many), one object a line for --json-lines, and
// in each answer first its schema version and what it answers. The README
// describes every key; the JSON Schema tools/output.schema.json (installed as
// share/vazezav-probe/output.schema.json) checks them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace VazezavProbe {

// Raised whenever a key changes its name, type or meaning, or goes away; a key
// that is only added keeps it.
constexpr int kJsonSchemaVersion = 1;

// What an answer is about: one input (a file, a stream, a DVD title path), a
// disc (--dvd), one remux (--remux) or a disc's remuxes (--remux-all).
enum class AnswerKind { kInput, kDisc, kRemux, kRemuxAll };

// The answer with "schema" and "answer" before its own keys.
nlohmann::ordered_json Stamped(AnswerKind kind, nlohmann::ordered_json answer);

// An answer as JSON text with its newline: on one line, or indented.
std::string JsonText(const nlohmann::ordered_json& answer, bool oneLine);

// Each line indented by two more spaces, as the element of an indented array.
std::string IndentedElement(const std::string& text);

// A run's only answer as the whole output: an array of it (indented), or its line.
std::string OnlyAnswerText(AnswerKind kind, nlohmann::ordered_json answer, bool oneLine);

}  // namespace VazezavProbe
