#include "driver/config.h"

#include "driver/close_settled.h"
#include "platform/dos_name.h"
#include "platform/text.h"
#include "platform/text_file.h"

namespace {

// An editor leaves blanks around a line, and no DOS name begins or ends in
// one.
std::string WithoutOuterBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A Windows editor saving UTF-8 puts this mark first; it is no part of the
// sysop's name.
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr std::size_t kUtf8MarkLen = sizeof kUtf8Mark - 1;
// The marks of UTF-16, little- and big-endian.
constexpr char kUtf16LeMark[] = "\xFF\xFE";
constexpr char kUtf16BeMark[] = "\xFE\xFF";

}  // namespace

bool ReadRunConfig(RunConfig* config) {
  TextFile f;
  if (!TextOpenRead(f, kConfigFileName)) {
    CloseSettled(f);
    return false;
  }
  // File order; a line missing at the end reads as empty.
  std::string* fields[] = {&config->SysopName, &config->BbsName, &config->UserFileDir,
                           &config->ActivityLogName, &config->UserDbDir};
  // The first line has room for the mark, so that a mark costs the name
  // none of its 255 characters.
  for (std::string* field : fields) {
    *field = TextReadLine(f, field == fields[0] ? kMaxText + kUtf8MarkLen : kMaxText);
  }
  std::string& first = config->SysopName;
  config->SavedAsUtf16 = first.compare(0, 2, kUtf16LeMark) == 0 || first.compare(0, 2, kUtf16BeMark) == 0;
  if (first.compare(0, kUtf8MarkLen, kUtf8Mark) == 0) first.erase(0, kUtf8MarkLen);
  if (first.size() > kMaxText) first.resize(kMaxText);
  // Nothing of ours may stay pending for the engine's first DOS call.
  CloseSettled(f);
  for (std::string* path : {&config->UserFileDir, &config->ActivityLogName, &config->UserDbDir}) {
    *path = WithoutOuterBlanks(*path);
  }
  config->ConfiguredUserFileDir = config->UserFileDir;
  config->ConfiguredUserDbDir = config->UserDbDir;
  config->UserFileDir = CompleteDir(config->UserFileDir);
  config->UserDbDir = CompleteDir(config->UserDbDir);
  return true;
}

std::string CompleteDir(const std::string& dir) {
  // A host directory may end in "/"; a name is never cut, so that "allusers"
  // or a notice name always lands inside the directory.
  if (!dir.empty() && IsDosSeparator(dir.back())) return dir;
  return dir + '\\';
}
