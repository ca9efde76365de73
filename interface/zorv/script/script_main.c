/* Entry point of the zorv.script module: the host calls main once after loading it. */
void zorv_script_setup(void);

int main(void) {
  zorv_script_setup();
  return 0;
}
