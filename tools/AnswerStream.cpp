/*
 * Formats each finished answer on the thread that delivers it, parks it by index and prints the
 * unbroken run starting at next_. One mutex guards the parked answers and the counter. In JSON
 * form next_ also decides the separators, so it moves only after an element is printed.
 */
#include "AnswerStream.h"

#include "HumanOutput.h"
#include "JsonContract.h"

namespace VazezavProbe {

using json = nlohmann::ordered_json;

AnswerStream::AnswerStream(Console& console, OutputForm form) : console_(console), form_(form) {
  // An array whatever the count, so that a script reads one shape; opened at
  // once, so that a reader sees it begin before the slowest input is done.
  if (form_ == OutputForm::kJson) console_.Out("[\n");
}

AnswerStream::Rendered AnswerStream::Render(json answer) const {
  Rendered out;
  // An answer without "ok" counts as failed.
  out.ok = answer.value("ok", false);
  switch (form_) {
    case OutputForm::kJsonLines:
      out.text = JsonText(Stamped(AnswerKind::kInput, std::move(answer)), true);
      break;
    case OutputForm::kJson:
      // The replace handler substitutes invalid UTF-8, where the default one would throw.
      out.text = Stamped(AnswerKind::kInput, std::move(answer)).dump(2, ' ', false, json::error_handler_t::replace);
      break;
    case OutputForm::kText:
      out.text = HumanSummary(answer);
      break;
  }
  return out;
}

void AnswerStream::Done(size_t index, json answer) {
  Rendered rendered = Render(std::move(answer));
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.emplace(index, std::move(rendered));
  // With next_ at 0, Done(2) and Done(1) only park; Done(0) then prints 0, 1 and 2 and leaves
  // next_ at 3.
  for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next_; it = waiting_.erase(it)) {
    PrintLocked(std::move(it->second));
    ++next_;
  }
}

void AnswerStream::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (form_ != OutputForm::kJson) return;
  console_.Out(next_ == 0 ? "]\n" : "\n]\n");
}

void AnswerStream::PrintElementLocked(const Rendered& answer) {
  const std::string element = IndentedElement(answer.text);
  console_.Out(next_ == 0 ? element : ",\n" + element);
}

void AnswerStream::PrintLocked(Rendered answer) {
  switch (form_) {
    case OutputForm::kJsonLines:
      console_.Out(answer.text);
      return;
    case OutputForm::kJson:
      PrintElementLocked(answer);
      return;
    case OutputForm::kText:
      if (!answer.ok) {
        std::string line = answer.text;
        // Console::Error adds its own newline.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        console_.Error(line);
        return;
      }
      // Failures leave textPrinted_ alone, so blank lines separate only summaries on stdout.
      console_.Out((textPrinted_ ? "\n" : "") + answer.text);
      textPrinted_ = true;
      return;
  }
}

}  // namespace VazezavProbe
