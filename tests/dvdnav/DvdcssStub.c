/* A stand-in for libdvdcss, loaded through VAZEZAV_DVDCSS_LIBRARY, so that the
 * scrambling rules can be exercised on unscrambled test discs.
 *
 * Both variables hold '|'-separated lists of exact paths, read at every call:
 *   VAZEZAV_TEST_DVDCSS_SCRAMBLED  paths that answer "scrambled";
 *   VAZEZAV_TEST_DVDCSS_REFUSE     paths that give no handle.
 * Any other existing path opens and answers "not scrambled"; a path that does
 * not exist gives no handle, as the real library does. */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

struct dvdcss_s {
  int scrambled;
};

static int listed(const char* variable, const char* path) {
  const char* list = getenv(variable);
  size_t length = strlen(path);
  while (list && *list) {
    const char* end = strchr(list, '|');
    size_t item = end ? (size_t)(end - list) : strlen(list);
    if (item == length && strncmp(list, path, length) == 0) return 1;
    list = end ? end + 1 : NULL;
  }
  return 0;
}

__attribute__((visibility("default"))) struct dvdcss_s* dvdcss_open(const char* target) {
  struct stat info;
  struct dvdcss_s* css;
  if (!target || listed("VAZEZAV_TEST_DVDCSS_REFUSE", target) || stat(target, &info) != 0) return NULL;
  css = malloc(sizeof *css);
  if (css) css->scrambled = listed("VAZEZAV_TEST_DVDCSS_SCRAMBLED", target);
  return css;
}

__attribute__((visibility("default"))) int dvdcss_is_scrambled(struct dvdcss_s* css) { return css->scrambled; }

__attribute__((visibility("default"))) int dvdcss_close(struct dvdcss_s* css) {
  free(css);
  return 0;
}
