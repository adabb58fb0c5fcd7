/* A native plug-in without the engine's entry points: loaded, never called. */
__attribute__((visibility("default"))) int SilentValue(void) { return 7; }
