// Waiting between attempts.
#pragma once

void Delay(int milliseconds);
// Test control: waits are skipped (true) or real again (false).
void SkipDelaysForTest(bool skip);
