// The plug-in as a host meets it: loaded with dlopen, registering through Registrator.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Conf/Format.h"
#include "Conf/Formats.h"
#include "Proc/Registry.h"

namespace {

using namespace Talvek;

// Loads the built plug-in with dlopen, looks up its registration function and calls it with a
// registry that only writes down what it is told. The tests then compare the recorded calls, in
// order, with the list of formats, and use one recorded factory to open a real file. The fixture
// loads the library for each test and keeps the handle until after the test body, so the recorded
// factory pointers stay callable throughout.
struct Registration {
  std::string call;
  std::string format;
  std::string impl;
  void* factory;
};

class RecordingRegistry : public Proc::IRegistry {
 public:
  void RegisterFormatParser(const std::string& formatName, const std::string& implName,
                            Proc::ParserFactory factory) override {
    // Factories of different function types are all stored as void*, so that they fit one record
    // and can be compared; a test casts back to the original type before calling.
    calls.push_back({"RegisterFormatParser", formatName, implName, reinterpret_cast<void*>(factory)});
  }
  void RegisterParserImpl(const std::string& implName, Proc::ParserFactory factory) override {
    calls.push_back({"RegisterParserImpl", "", implName, reinterpret_cast<void*>(factory)});
  }
  void RegisterDVDReaderFactory(Proc::DVDReaderFactory factory) override {
    calls.push_back({"RegisterDVDReaderFactory", "", "", reinterpret_cast<void*>(factory)});
  }
  std::vector<Registration> calls;
};

struct LibraryCloser {
  void operator()(void* handle) const { dlclose(handle); }
};

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves the plug-in's function symbols at load time, so a missing one fails here
    // with a dlerror text and not in the middle of a test. RTLD_LOCAL keeps its symbols from
    // serving libraries loaded later.
    library.reset(dlopen(VAZEZAV_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL));
    ASSERT_TRUE(library) << dlerror();
    registrator = reinterpret_cast<Proc::RegistratorFunction>(dlsym(library.get(), Proc::kRegistratorSymbol));
    ASSERT_NE(registrator, nullptr);
  }
  // Closed when the fixture is destroyed, which is after the locals of the test body are gone.
  std::unique_ptr<void, LibraryCloser> library;
  Proc::RegistratorFunction registrator = nullptr;
};

TEST_F(RegistrationTest, RegistersReaderThenParserThenEveryKnownContainerInOrder) {
  RecordingRegistry registry;
  registrator(&registry);

  const std::vector<std::string>& formats = Conf::GetFormatList();
  // Two fixed calls come first, so formats[i] belongs to calls[2 + i]; with three formats there
  // would be five calls. The assertion also guards the indexing below.
  ASSERT_EQ(registry.calls.size(), 2 + formats.size());
  EXPECT_EQ(registry.calls[0].call, "RegisterDVDReaderFactory");
  EXPECT_NE(registry.calls[0].factory, nullptr);
  EXPECT_EQ(registry.calls[1].call, "RegisterParserImpl");
  EXPECT_EQ(registry.calls[1].impl, Conf::IFormatFile::PARSER_FFMPEG_IMPL);
  void* parserFactory = registry.calls[1].factory;
  ASSERT_NE(parserFactory, nullptr);
  for (size_t i = 0; i < formats.size(); ++i) {
    const Registration& r = registry.calls[2 + i];
    EXPECT_EQ(r.call, "RegisterFormatParser");
    EXPECT_EQ(r.format, formats[i]);
    EXPECT_EQ(r.impl, Conf::IFormatFile::PARSER_FFMPEG_IMPL);
    // Each container gets the very factory that was registered for the parser itself.
    EXPECT_EQ(r.factory, parserFactory);
  }
}

TEST_F(RegistrationTest, EmptyContainerListStillRegistersReaderAndParser) {
  // A copy, because the list is replaced on the next line.
  const std::vector<std::string> saved = Conf::GetFormatList();
  Conf::SetFormatList({});
  RecordingRegistry registry;
  registrator(&registry);
  // The list is shared by the whole process. It is restored before the assertions, since a failing
  // ASSERT returns at once and would leave later tests with an empty list.
  Conf::SetFormatList(saved);

  ASSERT_EQ(registry.calls.size(), 2u);
  EXPECT_EQ(registry.calls[0].call, "RegisterDVDReaderFactory");
  EXPECT_EQ(registry.calls[1].call, "RegisterParserImpl");
}

TEST_F(RegistrationTest, RegisteredFactoryOpensAFile) {
  RecordingRegistry registry;
  registrator(&registry);
  auto factory = reinterpret_cast<Proc::ParserFactory>(registry.calls[1].factory);
  // The parser's code lives in the plug-in, so this pointer has to be released before the library
  // is closed; being a local of the test body, it is.
  boost::intrusive_ptr<Proc::IParser> parser =
      factory(FileDataInput::Create(std::string(VAZEZAV_FIXTURE_DIR) + "/av.mp4"));
  ASSERT_TRUE(parser);
  EXPECT_EQ(parser->GetStreamCount(), 2u);
  // The local pointer is the only owner: the factory must not leave a reference of its own behind.
  EXPECT_EQ(parser->GetRefCount(), 1);
}

}  // namespace
