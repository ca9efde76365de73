/* Entry point of the aurn.aurn_~ module: the host calls main once after loading it. */
void aurn_aurn_setup(void);

int main(void)
{
    aurn_aurn_setup();
    return 0;
}
