/* Entry point of a loader test module. */
void testmod_setup(void);

int main(void) {
  testmod_setup();
  return 0;
}
