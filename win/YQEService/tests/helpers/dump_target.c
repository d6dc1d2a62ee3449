/* A process to dump: it prints "ready" and waits until it is ended.
 *
 * With "<MiB> <threads>" it first fills a heap of that many MiB and starts that many threads, each
 * waiting in waiting_worker() with a pointer on its stack to its own record in the heap, which holds
 * "record of worker <n>": a dump shows every thread's stack and the record each one points to. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char* heap;
static pthread_barrier_t started;

static void* __attribute__((noinline)) waiting_worker(void* arg) {
  char* volatile record = arg;
  pthread_barrier_wait(&started);
  for (;;) pause();
  return record;
}

int main(int argc, char** argv) {
  if (argc == 3) {
    const size_t size = (size_t)atol(argv[1]) << 20;
    const int threads = atoi(argv[2]);
    heap = malloc(size);
    if (!heap) return 1;
    memset(heap, 0x5a, size);
    pthread_barrier_init(&started, NULL, (unsigned)threads + 1);
    for (int i = 0; i < threads; ++i) {
      char* record = heap + (size / (size_t)threads) * (size_t)i + 4096;
      snprintf(record, 64, "record of worker %d", i);
      pthread_t thread;
      if (pthread_create(&thread, NULL, waiting_worker, record) != 0) return 1;
    }
    pthread_barrier_wait(&started);
  }
  printf("ready\n");
  fflush(stdout);
  for (;;) pause();
}
