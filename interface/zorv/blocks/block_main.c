/* Entry point of one block module: the host calls main once after loading it. ZORV_CLASS_NAME,
 * set by the build, picks the module's row of the element table. */
int zorv_block_setup(const char *class_name);

int main(void) { return zorv_block_setup(ZORV_CLASS_NAME); }
