// The fuzz targets' bodies. Each libFuzzer binary calls one of them from
// LLVMFuzzerTestOneInput; the stress tests replay the kept crashing inputs of
// fuzz/regressions/<name>/ through the same functions, so a fixed finding stays
// fixed in every build, not only in a libFuzzer one.
//
// A fault shows as a crash, a sanitizer report, an exception that is not the
// host's, or an abort from a broken invariant (VZ_FUZZ_CHECK).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vzfuzz {

using Body = int (*)(const uint8_t* data, size_t size);

struct Target {
  const char* name;  // the binary is fuzz_<name>, its kept inputs fuzz/regressions/<name>/
  Body body;
};

int FileInput(const uint8_t* data, size_t size);
int ProgramStream(const uint8_t* data, size_t size);
int AdditionalParams(const uint8_t* data, size_t size);
int MetadataText(const uint8_t* data, size_t size);
int DvdTitlePath(const uint8_t* data, size_t size);
int DvdImage(const uint8_t* data, size_t size);
int DvdNavigation(const uint8_t* data, size_t size);

const std::vector<Target>& Targets();

// Runs `use` with the path of the process's copy of dvd-three.iso while the
// patches of a dvd_image input are written over it.
void WithPatchedDisc(const uint8_t* data, size_t size, const std::function<void(const std::string&)>& use);

// Quiets libavformat and glog; called once before the first input.
void Initialize();

// Where the test media are: $VAZEZAV_FIXTURE_DIR, else the build's fixtures.
std::string FixtureDir();

}  // namespace vzfuzz
