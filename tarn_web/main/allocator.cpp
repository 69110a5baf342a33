// The release program's allocator settings; linked only into the release `tarn_web`, together with jemalloc
// (tarn_web/main/sources.cmake). Sanitizer and test builds keep their own allocator.
//
// jemalloc reads `malloc_conf` when it starts. Its background thread hands pages freed and left unused for
// its decay time (10 s) back to the system even while the program idles; without it, memory is returned
// only by threads that go on allocating, and after a burst of large requests the program kept several times
// the resident size it had before.
extern "C" {
extern const char* const malloc_conf;
const char* const malloc_conf = "background_thread:true";
}
