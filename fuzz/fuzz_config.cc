// The configuration read over a lostline.cfg made of the input.
#include "driver/config.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::EnterScratch();
  fuzz::WriteHostFile("lostline.cfg", data, size);
  RunConfig config;
  // The file was written just above, so a false result counts as a failure whatever bytes it
  // holds.
  fuzz::Require(ReadRunConfig(&config), "lostline.cfg did not open");
  // All five values serve as samples for CompleteDir, the names as well as the directories.
  for (const std::string* field : {&config.SysopName, &config.BbsName, &config.ConfiguredUserFileDir,
                                   &config.ActivityLogName, &config.ConfiguredUserDbDir}) {
    fuzz::Require(field->size() <= 255, "a value longer than 255");
    const std::string dir = CompleteDir(*field);
    // back() needs at least one character, so an empty value must already have gained its
    // separator here.
    fuzz::Require(dir.back() == '\\' || dir.back() == '/', "a directory left without its separator");
    // At most one backslash may be added: "C:\BBS" can become "C:\BBS\", with nothing else
    // altered.
    fuzz::Require(dir == *field || dir == *field + '\\', "a completed directory that is not the value");
  }
  // The two directories come completed.
  fuzz::Require(config.UserFileDir == CompleteDir(config.ConfiguredUserFileDir) &&
                    config.UserDbDir == CompleteDir(config.ConfiguredUserDbDir),
                "a directory not completed as read");
  // The paths never begin or end in a blank.
  for (const std::string* path :
       {&config.ConfiguredUserFileDir, &config.ActivityLogName, &config.ConfiguredUserDbDir}) {
    // The empty test comes first because front() and back() are undefined on an empty string.
    fuzz::Require(path->empty() || (path->front() != ' ' && path->front() != '\t' &&
                                    path->back() != ' ' && path->back() != '\t'),
                  "a path with a blank at its end");
  }
  // The baseline is 0 because no page pool is set up here to outlive an input.
  fuzz::RequireClean(0);
  return 0;
}
