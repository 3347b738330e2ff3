/* Preloaded by scripts/test-sanitized: dlclose keeps every module mapped. Libraries that keep
   allocations in their own static data (Mesa's driver, for one) are unloaded before the leak
   check, which then sees those allocations as lost and cannot name the module of their stacks. */
int dlclose(void* handle)
{
    (void)handle;
    return 0;
}
