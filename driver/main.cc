// lostline: leaves a notice for every caller whose modem dropped carrier.
#include "driver/run.h"

int main() {
  StartComponents();
  RunLostline();
}
