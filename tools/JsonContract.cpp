#include "JsonContract.h"

namespace VazezavProbe {

using json = nlohmann::ordered_json;

namespace {

const char* KindName(AnswerKind kind) {
  switch (kind) {
    case AnswerKind::kInput:
      return "input";
    case AnswerKind::kDisc:
      return "disc";
    case AnswerKind::kRemux:
      return "remux";
    case AnswerKind::kRemuxAll:
      return "remux-all";
  }
  return "input";
}

}  // namespace

json Stamped(AnswerKind kind, json answer) {
  json out = {{"schema", kJsonSchemaVersion}, {"answer", KindName(kind)}};
  if (!answer.is_object()) return out;
  // Moved, not copied: an answer with a packet list holds a value per packet.
  for (auto& entry : answer.items()) out[entry.key()] = std::move(entry.value());
  return out;
}

std::string JsonText(const json& answer, bool oneLine) {
  // Tags from files are not always UTF-8; a replacement character beats no output at all.
  return answer.dump(oneLine ? -1 : 2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string IndentedElement(const std::string& text) {
  std::string out = "  ";
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '\n' && i + 1 < text.size()) out += "  ";
  }
  return out;
}

std::string OnlyAnswerText(AnswerKind kind, json answer, bool oneLine) {
  const json stamped = Stamped(kind, std::move(answer));
  if (oneLine) return JsonText(stamped, true);
  return "[\n" + IndentedElement(stamped.dump(2, ' ', false, json::error_handler_t::replace)) + "\n]\n";
}

}  // namespace VazezavProbe
