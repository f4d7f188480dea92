// What a DVD reader can say of a title from the disc's information files alone,
// without describing it (no parser, no reading of the title): what a listing of
// the disc shows beside each title. A reader that can tell it implements this
// beside IDVDReader, and a host asks for it with dynamic_cast; one that does not
// lists its titles as IDVDReader gives them. Called as the reader's other
// queries are: one thread at a time, never during ExtractTitleInfo. Nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/RefCount.h"

namespace Talvek::Proc {

struct DVDTitleAudio {
  std::string language;  // the disc's two letters ("en"); empty when it names none
  std::string codec;     // libavcodec's name of its coding ("ac3", "mp2", "pcm_dvd", "dts"); empty unknown
  int channels = 0;      // 0 unknown
};

struct DVDTitleFacts {
  std::string aspect;  // of its pictures: "4:3" or "16:9"; empty when unknown
  int angles = 1;
  std::vector<DVDTitleAudio> audio;      // the streams its first program chain offers, in logical order
  std::vector<std::string> subpictures;  // the same of its subpictures: their languages ("" none named)
};

class IDVDTitleFacts : public virtual IRefCountable {
 public:
  // False when the disc does not tell them (facts is then left as it was).
  virtual bool GetTitleFacts(int title, DVDTitleFacts& facts) = 0;
  // Where each chapter of the title starts, in microseconds from its start (the
  // first at 0); false when the disc does not tell (starts is then left as it was).
  virtual bool GetChapterStarts(int title, std::vector<int64_t>& starts) = 0;
};

}  // namespace Talvek::Proc
