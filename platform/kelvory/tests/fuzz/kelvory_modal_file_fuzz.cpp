// Fuzz target kelvory_modal_file: the modal files that read-from-file reads. The input is
// read twice by the engine: as a file through its own file reading, and as the unterminated
// memory a host's file reader hands over. A model built on the file is held, released and
// synthesised briefly; its outputs must be finite.
#include "KelvoryFuzz.h"

#include <cstdint>
#include <cstring>
#include <fstream>

namespace {

std::string g_contents;

int reader(const char* name, char** data, long* size) {
  if (std::strcmp(name, "host.modal") != 0) return -1;
  *data = static_cast<char*>(std::malloc(g_contents.empty() ? 1 : g_contents.size()));
  if (!*data) return -1;
  std::memcpy(*data, g_contents.data(), g_contents.size());
  *size = long(g_contents.size());
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_contents.assign(reinterpret_cast<const char*>(data), size);
  std::ofstream(kelvory_fuzz::scratch() / "fuzz.modal", std::ios::binary | std::ios::trunc) << g_contents;
  kelvory_context* ctx = kelvory_fuzz::make_context();
  int file = kelvory_execute_script(ctx, "f = make_object('read-from-file','fuzz.modal')");
  kelvory_set_foreign_file_reader(ctx, reader);
  int host = kelvory_execute_script(ctx, "g = make_object('read-from-file','host.modal')");
  if (file == 0 && host == 0) {
    kelvory_variable* f = kelvory_get_named_variable(ctx, "f");
    kelvory_variable* g = kelvory_get_named_variable(ctx, "g");
    for (int k = 0; k < 4; ++k)
      if (kelvory_get_frequency(ctx, f, k) != kelvory_get_frequency(ctx, g, k) ||
          kelvory_get_loss(ctx, f, k) != kelvory_get_loss(ctx, g, k)) {
        std::fprintf(stderr, "kelvory fuzz: the file and the host's copy read differently (mode %d)\n", k);
        std::abort();
      }
  }
  if (file == 0) {
    for (const char* line : {"a = make_access(f,0.25,'NORMAL')", "b = make_access(f,0.7,'TRANS0')",
                             "w = make_controller('DYNAMIC',1,-1,1,'w')",
                             "hold = make_connection('POSITION',a,0.001,w)",
                             "k = make_connection('SPRING',a,b,100,1,1,1)", "o = make_point_output(b,0,1)",
                             "p = make_point_output(a,1,1)"})
      kelvory_execute_script(ctx, line);
    kelvory_fuzz::synthesise(ctx);
  }
  kelvory_destroy_context(ctx);
  return 0;
}
