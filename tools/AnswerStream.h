// The answers of a run over inputs, printed in input order as soon as each one
// and every earlier one are done, so that one stuck input (a FIFO nobody writes)
// holds back only the answers after it. Several JSON answers form one array,
// written element by element; JSON lines are one compact object a line.
#pragma once

#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Console.h"

namespace VazezavProbe {

enum class OutputForm { kText, kJson, kJsonLines };

class AnswerStream {
 public:
  AnswerStream(Console& console, OutputForm form, size_t count);
  AnswerStream(const AnswerStream&) = delete;
  AnswerStream& operator=(const AnswerStream&) = delete;

  // Thread-safe; each index once.
  void Done(size_t index, nlohmann::ordered_json answer);
  // Closes the JSON array; call once every answer is done.
  void Finish();

 private:
  void PrintLocked(const nlohmann::ordered_json& answer);

  Console& console_;
  const OutputForm form_;
  std::mutex mutex_;
  std::vector<std::optional<nlohmann::ordered_json>> waiting_;
  size_t next_ = 0;           // the first answer not printed yet
  bool textPrinted_ = false;  // a text summary is out: the next one follows a blank line
};

// An answer as JSON text with its newline: indented, or on one line.
std::string JsonText(const nlohmann::ordered_json& answer, bool oneLine);

}  // namespace VazezavProbe
