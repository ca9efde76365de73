/* Entry point of the example.gain~ module: the host calls main once after loading it. */
void example_gain_setup(void);

int main(void) {
  example_gain_setup();
  return 0;
}
