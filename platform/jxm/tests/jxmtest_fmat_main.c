/* Declares the C-linkage setup routine that main calls once. */
void jxmtest_fmat_setup(void);

int main(void) {
  jxmtest_fmat_setup();
  return 0;
}
