/*
 * Collects answers that finish in any order and prints them in input order. Done parks each one in
 * its slot and then prints the unbroken run starting at next_. The constructor, PrintLocked and
 * Finish share the array's punctuation, so they must agree on when there is one: JSON form with
 * more than one slot.
 */
#include "AnswerStream.h"

#include "HumanOutput.h"

namespace VazezavProbe {

using json = nlohmann::ordered_json;

namespace {

// Each line indented by two more spaces, as the element of an indented array.
std::string Indented(const std::string& text) {
  std::string out = "  ";
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // "{\n}" becomes "  {\n  }"; a newline that ends the text gets no indent after it.
    if (text[i] == '\n' && i + 1 < text.size()) out += "  ";
  }
  return out;
}

}  // namespace

std::string JsonText(const json& answer, bool oneLine) {
  // Tags from files are not always UTF-8; a replacement character beats no output at all.
  return answer.dump(oneLine ? -1 : 2, ' ', false, json::error_handler_t::replace) + "\n";
}

AnswerStream::AnswerStream(Console& console, OutputForm form, size_t count)
    : console_(console), form_(form), waiting_(count) {
  if (form_ == OutputForm::kJson && waiting_.size() > 1) console_.Out("[\n");
}

void AnswerStream::Done(size_t index, json answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.at(index) = std::move(answer);
  // With Done(1) before Done(0), the first call prints nothing and the second prints both.
  while (next_ < waiting_.size() && waiting_[next_]) {
    PrintLocked(*waiting_[next_]);
    // Frees the answer but keeps the slot, as the vector's size still selects the array form.
    waiting_[next_].reset();
    ++next_;
  }
}

void AnswerStream::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (form_ == OutputForm::kJson && waiting_.size() > 1) console_.Out("\n]\n");
}

void AnswerStream::PrintLocked(const json& answer) {
  switch (form_) {
    case OutputForm::kJsonLines:
      console_.Out(JsonText(answer, true));
      return;
    case OutputForm::kJson:
      if (waiting_.size() == 1) {
        console_.Out(JsonText(answer, false));
      } else {
        std::string element = Indented(answer.dump(2, ' ', false, json::error_handler_t::replace));
        // next_ advances only after printing, so 0 marks the first element.
        console_.Out(next_ == 0 ? element : ",\n" + element);
      }
      return;
    case OutputForm::kText:
      if (!answer.value("ok", false)) {
        std::string line = HumanSummary(answer);
        // Error adds its own newline.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        console_.Error(line);
        return;
      }
      console_.Out((textPrinted_ ? "\n" : "") + HumanSummary(answer));
      textPrinted_ = true;
      return;
  }
}

}  // namespace VazezavProbe
