// A native plug-in that a test script imports by a name the system cannot resolve.
__attribute__((visibility("default"))) int zarvo_test_plugin_answer(void)
{
    return 42;
}
