/* Faults inside a module the crash handler ignores; built without symbols. */
#include <stdint.h>

void IgnoredModuleFault(void)
{
    /* Read from a volatile, the address is no constant the compiler can see
       is outside every object (-Warray-bounds); the write still faults. */
    volatile uintptr_t address = 16;
    *(volatile int*)address = 1;
}
