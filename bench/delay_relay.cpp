// The relay of scripts/measure on its own, to put a round trip between anything and a server:
//   kivo_delay_relay LISTEN_PORT TARGET_PORT RTT_MS
#include "support/delay_relay.h"

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: kivo_delay_relay LISTEN_PORT TARGET_PORT RTT_MS\n";
    return 2;
  }
  kivo::testing::DelayRelay relay(std::atoi(argv[1]), std::atoi(argv[2]), std::chrono::milliseconds(std::atoi(argv[3])),
                                  [] { return int64_t(0); });
  if (!relay.listening()) {
    std::cerr << "kivo_delay_relay: port " << argv[1] << " is taken\n";
    return 1;
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
