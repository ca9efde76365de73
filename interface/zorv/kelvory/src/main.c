/* Entry point of the kelvory~ module: the host calls main once after loading it. */
#include "kelvory_tilde.h"

int main(void) {
  kelvory_tilde_setup();
  return 0;
}
