// Waiting between attempts.
#pragma once

void Delay(int milliseconds);
