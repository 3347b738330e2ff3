/* Opened by sanitizer_keep_modules_test: its constructor runs while the opening thread holds the
   loader's lock, and hands control to the test there. */
extern void blockerConstructed(void);

__attribute__((constructor)) static void constructed(void) { blockerConstructed(); }
