#include "driver/notice_losses.h"

namespace {

int gLostNotices = 0;

}  // namespace

void CountLostNotice() { ++gLostNotices; }

int LostNotices() { return gLostNotices; }
