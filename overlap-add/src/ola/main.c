/* Registers the wov.ola~ class through its setup function, then returns 0. */
void wov_ola_setup(void);

int main(void) {
  wov_ola_setup();
  return 0;
}
