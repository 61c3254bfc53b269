// The whole client against a spoiled reply stream (the harness:
// fuzz_client_replay.h) on a fetch with nothing bound: a static cursor
// walked forward in rowsets to its end and back over rows it no longer
// holds, so that each FETCH reply is read by the walk of the cursor's
// form (fuzz_client_walk_query); the seeds are the peer's replies to it in
// the batch and the row form.
#include "fuzz_client_replay.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_client_replay_flags(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_client_replay(data, size, fuzz_client_walk_query);
  return 0;
}
