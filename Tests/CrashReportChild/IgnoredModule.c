/* Faults inside a module the crash handler ignores; built without symbols. */
void IgnoredModuleFault(void)
{
    *(volatile int*)16 = 1;
}
