/*
 * Registers the plug-in's factories with the host and picks a parser by path. A path that
 * TitlePath does not recognise is opened as a file, any other as a DVD title.
 */
#include "Export.h"

#include <boost/exception/get_error_info.hpp>

#include "Conf/Formats.h"
#include "Errors.h"
#include "dvd/ParserDVD.h"
#include "dvd/TitlePath.h"
#include "file/ParserFF.h"

namespace Talvek::Proc {

boost::intrusive_ptr<IParser> CreateParserFF(boost::intrusive_ptr<IDataInput> input) {
  const std::string path = input->GetPath().utf8string();
  TitlePath title;
  if (!TitlePath::Parse(path, &title)) {
    boost::intrusive_ptr<ParserFF> parser(new ParserFF());
    try {
      parser->Open(input);
    } catch (Core::IOException& e) {
      // A more exact code already attached is kept, as adding the same tag again would replace it.
      // The bare throw passes on this same object, with the code added.
      if (!boost::get_error_info<TagTranscodingErrorCode>(e)) e << TagTranscodingErrorCode(TRANSCODING_ERROR_IO);
      throw;
    }
    return parser;
  }
  if (!title.hasTitle)
    ThrowParserException(VZ_HERE,
                         "Invalid dvd path. Path must contain title, for instance: 'dvd://path_to_dvd:title=1'");
  boost::intrusive_ptr<ParserDVD> parser(new ParserDVD());
  parser->Open(input);
  return parser;
}

}  // namespace Talvek::Proc

extern "C" void Registrator(Talvek::Proc::IRegistry* registry) {
  using namespace Talvek;
  registry->RegisterDVDReaderFactory(&Proc::CreateDVDReader);
  registry->RegisterParserImpl(Conf::IFormatFile::PARSER_FFMPEG_IMPL, &Proc::CreateParserFF);
  // Every listed format shares one factory, which looks at the path and not at the format name.
  for (const std::string& name : Conf::GetFormatList())
    registry->RegisterFormatParser(name, Conf::IFormatFile::PARSER_FFMPEG_IMPL, &Proc::CreateParserFF);
}
