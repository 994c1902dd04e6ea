// Nothing of its own: what a program or library built with the same options exports anyway
// (a sanitizer's runtime), which the export check takes away.
#if !defined(VESK_BASELINE_LIBRARY)
int main() { return 0; }
#endif
