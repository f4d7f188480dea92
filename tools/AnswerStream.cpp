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
    if (text[i] == '\n' && i + 1 < text.size()) out += "  ";
  }
  return out;
}

}  // namespace

std::string JsonText(const json& answer, bool oneLine) {
  // Tags from files are not always UTF-8; a replacement character beats no output at all.
  return answer.dump(oneLine ? -1 : 2, ' ', false, json::error_handler_t::replace) + "\n";
}

AnswerStream::AnswerStream(Console& console, OutputForm form, std::optional<size_t> count)
    : console_(console), form_(form), count_(count) {
  if (form_ == OutputForm::kJson && count_ && *count_ > 1) {
    console_.Out("[\n");
    arrayOpen_ = true;
  }
}

AnswerStream::Rendered AnswerStream::Render(const json& answer) const {
  Rendered out;
  out.ok = answer.value("ok", false);
  switch (form_) {
    case OutputForm::kJsonLines:
      out.text = JsonText(answer, true);
      break;
    case OutputForm::kJson:
      out.text = answer.dump(2, ' ', false, json::error_handler_t::replace);
      break;
    case OutputForm::kText:
      out.text = HumanSummary(answer);
      break;
  }
  return out;
}

void AnswerStream::Done(size_t index, const json& answer) {
  Rendered rendered = Render(answer);
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.emplace(index, std::move(rendered));
  for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next_; it = waiting_.erase(it)) {
    PrintLocked(std::move(it->second));
    ++next_;
  }
}

void AnswerStream::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (form_ != OutputForm::kJson) return;
  if (first_) {
    console_.Out(first_->text + "\n");
  } else if (arrayOpen_) {
    console_.Out("\n]\n");
  } else if (!count_ && next_ == 0) {
    console_.Out("[]\n");  // a list or a walk that found nothing
  }
}

void AnswerStream::PrintElementLocked(const Rendered& answer) {
  const std::string element = Indented(answer.text);
  console_.Out(next_ == 0 ? element : ",\n" + element);
}

void AnswerStream::PrintLocked(Rendered answer) {
  switch (form_) {
    case OutputForm::kJsonLines:
      console_.Out(answer.text);
      return;
    case OutputForm::kJson:
      if (count_ && *count_ == 1) {
        console_.Out(answer.text + "\n");
      } else if (!count_ && next_ == 0) {
        first_ = std::move(answer);
      } else {
        if (first_) {
          console_.Out("[\n" + Indented(first_->text));
          first_.reset();
          arrayOpen_ = true;
        }
        PrintElementLocked(answer);
      }
      return;
    case OutputForm::kText:
      if (!answer.ok) {
        std::string line = answer.text;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        console_.Error(line);
        return;
      }
      console_.Out((textPrinted_ ? "\n" : "") + answer.text);
      textPrinted_ = true;
      return;
  }
}

}  // namespace VazezavProbe
