// The whole client against a spoiled reply stream (the harness:
// fuzz_client_replay.h): login, one query, fetch into bound columns, get
// data (fuzz_client_query); the seeds are the peer's replies to it in the
// row and the batch form.
#include "fuzz_client_replay.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_client_replay_flags(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_client_replay(data, size, fuzz_client_query);
  return 0;
}
