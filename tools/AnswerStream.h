// The answers of a run over inputs, printed in input order as soon as each one
// and every earlier one are done, so that one stuck input (a FIFO nobody writes)
// holds back only the answers after it. JSON answers form one array, however
// many there are, written element by element; JSON lines are one compact object a line, each
// flushed as it is printed, so a program that feeds names one at a time reads
// each answer before it writes the next name.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "Console.h"

namespace VazezavProbe {

enum class OutputForm { kText, kJson, kJsonLines };

class AnswerStream {
 public:
  AnswerStream(Console& console, OutputForm form);
  AnswerStream(const AnswerStream&) = delete;
  AnswerStream& operator=(const AnswerStream&) = delete;

  // Thread-safe; each index once, and with no gaps by the time of Finish. The
  // answer is made text on the calling thread, before the stream's lock: the
  // workers of a run over many inputs otherwise wait for each other's formatting.
  void Done(size_t index, nlohmann::ordered_json answer);
  // Closes the JSON array; call once every answer is done.
  void Finish();

 private:
  // An answer made text: JSON on one line (JSON lines), indented (JSON), or the
  // summary (text; a failed input's goes to stderr).
  struct Rendered {
    bool ok = false;
    std::string text;
  };
  Rendered Render(nlohmann::ordered_json answer) const;
  void PrintLocked(Rendered answer);
  void PrintElementLocked(const Rendered& answer);

  Console& console_;
  const OutputForm form_;
  std::mutex mutex_;
  std::map<size_t, Rendered> waiting_;  // done, behind an earlier one that is not
  size_t next_ = 0;                     // the first answer not printed yet
  bool textPrinted_ = false;            // a text summary is out: the next one follows a blank line
};

}  // namespace VazezavProbe
