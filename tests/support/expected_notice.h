// The bytes of notice files as a sysop's caller sees them, written out from
// the format, so tests compare against the format and not the code.
#pragma once
#include <string>

inline std::string Crlf(const std::string& s) { return s + "\r\n"; }

inline std::string RightAligned(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

inline std::string NoticeEntry(const std::string& time, const std::string& date) {
  return Crlf("Dropped carrier at  " + RightAligned(time, 6) + "  on" + RightAligned(date, 10));
}

inline const std::string kNoticeTrailers = "@07@\r\n@PAUSE@\r\n";

inline const std::string kBuiltInLetter =
    "  In the following list you will find a record of your recent dropped carriers.\r\n"
    "If the board is hanging, please leave a comment to the sysop advising what you\r\n"
    "were doing when it hung, so that I can try to get it fixed.\r\n"
    "  If you are having hardware problems, please try to get it fixed.  If call-\r\n"
    "waiting is the problem, contact your phone service and see if it is possible\r\n"
    "to disable call-waiting temporarily while you are on line.  Thanks.\r\n"
    "\r\n";

inline const std::string kCreditLine = "     LOSTLINE.EXE drop-notice writer for BBS sysops";

// Lines 1 to 6 of a notice started afresh; `credit` is line 3.
inline std::string NoticeHead(const std::string& bbs, const std::string& sysop,
                              const std::string& firstName,
                              const std::string& credit = kCreditLine) {
  const std::string heading = "U R On-Line with " + bbs + ".  Your sysop is " + sysop + ".";
  const long spaces = 39 - static_cast<long>(heading.size() / 2);
  return Crlf("@CLS@ @NOSTOP@ @BELL@ @0E@") +
         Crlf("  THIS MESSAGE WAS CREATED AUTOMATICALLY FROM THE WILDCAT! BBS ACTIVITY.LOG") +
         Crlf(credit) + Crlf(std::string(spaces > 0 ? spaces : 0, ' ') + heading) +
         Crlf(std::string(78, '\xCD')) + Crlf(firstName + ",");
}
