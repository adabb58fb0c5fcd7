#pragma once
// Sleeps the calling thread; 0 only gives the processor to another thread.
void RakSleep(unsigned int milliseconds);
