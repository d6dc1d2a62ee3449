// AddressSanitizer's defaults for every harness, the same as the tests run with (cmake/Jov.cmake):
// a harness frees buffers of up to 64 KiB per input, and with the default quarantine (256 MB) each of
// them came back as fresh pages, so that page faults and the zeroing of new memory took some 40% of
// an input's time. A use after free within an input, or within the inputs of the last 16 MB of
// freed memory, is still reported. Options given in ASAN_OPTIONS come on top of these.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16:malloc_context_size=10:allocator_release_to_os_interval_ms=-1";
}
