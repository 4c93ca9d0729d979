#include "driver/config.h"

#include "platform/text.h"
#include "platform/text_file.h"

bool ReadRunConfig(RunConfig* config) {
  TextFile f;
  if (!TextOpenRead(f, kConfigFileName)) {
    IoResult();
    return false;
  }
  // File order; a line missing at the end reads as empty.
  std::string* fields[] = {&config->SysopName, &config->BbsName, &config->UserFileDir,
                           &config->ActivityLogName, &config->UserDbDir};
  for (std::string* field : fields) *field = TextReadLine(f, kMaxText);
  TextClose(f);
  // Nothing of ours may stay pending for the engine's first DOS call.
  IoResult();
  return true;
}

std::string CompleteDir(const std::string& dir) {
  if (!dir.empty() && dir.back() == '\\') return dir;
  return TextCut(dir + '\\', kMaxText);
}
