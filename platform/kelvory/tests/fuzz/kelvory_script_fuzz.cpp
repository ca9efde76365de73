// Fuzz target kelvory_script: the engine's statement language. The input is cut into lines
// (at newlines and carriage returns) that run one by one on a fresh context, as a script file
// runs; a short synthesis follows, whose outputs must be finite. The context's folder holds
// one modal file, "fuzz.modal", for read-from-file.
#include "KelvoryFuzz.h"

#include <cstdint>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    std::ofstream(kelvory_fuzz::scratch() / "fuzz.modal")
        << "# three modes, four shape samples\n3 4\n220 2 0 1 1 0\n440 3 0 1 -1 0\n975 5 1 0 0 -1\n";
    return true;
  }();
  (void)ready;
  kelvory_context* ctx = kelvory_fuzz::make_context();
  const char* text = reinterpret_cast<const char*>(data);
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && text[i] != '\n' && text[i] != '\r') continue;
    std::string line(text + start, i - start);
    kelvory_execute_script(ctx, line.c_str());
    start = i + 1;
  }
  kelvory_fuzz::synthesise(ctx);
  kelvory_destroy_context(ctx);
  return 0;
}
