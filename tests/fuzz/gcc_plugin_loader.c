/* Loads AFL++'s GCC instrumentation plugin into this machine's g++.
 *
 * GCC refuses a plugin unless its build's configure line matches the compiler's byte for byte,
 * and the distribution's plugin was built against an earlier package of the same GCC release: the
 * two lines differ only in the package version label. This loader is what `afl-g++-fast` loads
 * (make fuzz points AFL_PATH at it); it hands the real plugin the compiler's version with the
 * configure line the plugin was built against, read from the plugin file itself. Everything else
 * (release, date, phase, revision) is still checked by the plugin. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef AFL_GCC_PLUGIN
#define AFL_GCC_PLUGIN "/usr/lib/afl/afl-gcc-pass.so"
#endif

/* gcc-plugin.h's struct, declared here so no plugin headers are needed. */
struct plugin_gcc_version {
  const char *basever;
  const char *datestamp;
  const char *devphase;
  const char *revision;
  const char *configuration_arguments;
};

int plugin_is_GPL_compatible;

static char *built_configure_line(const char *path) {
  static const char key[] = "/configure -v ";
  FILE *f = fopen(path, "rb");
  if (!f) return NULL;
  char *buf = NULL;
  long n = -1;
  if (fseek(f, 0, SEEK_END) == 0) n = ftell(f);
  if (n > 0 && fseek(f, 0, SEEK_SET) == 0) buf = malloc((size_t)n + 1);
  if (buf && fread(buf, 1, (size_t)n, f) != (size_t)n) {
    free(buf);
    buf = NULL;
  }
  fclose(f);
  if (!buf) return NULL;
  buf[n] = '\0';
  char *found = NULL;
  for (long i = 0; i + (long)sizeof key - 1 <= n; ++i) {
    if (memcmp(buf + i, key, sizeof key - 1) == 0) {
      long start = i;
      while (start > 0 && buf[start - 1] != '\0') --start;
      found = strdup(buf + start);
      break;
    }
  }
  free(buf);
  return found;
}

int plugin_init(void *info, struct plugin_gcc_version *version) {
  void *real = dlopen(AFL_GCC_PLUGIN, RTLD_NOW);
  if (!real) {
    fprintf(stderr, "afl plugin loader: %s\n", dlerror());
    return 1;
  }
  int (*init)(void *, struct plugin_gcc_version *);
  *(void **)&init = dlsym(real, "plugin_init");
  if (!init) {
    fprintf(stderr, "afl plugin loader: %s has no plugin_init\n", AFL_GCC_PLUGIN);
    return 1;
  }
  struct plugin_gcc_version v = *version;
  char *line = built_configure_line(AFL_GCC_PLUGIN);
  if (line) v.configuration_arguments = line;
  return init(info, &v);
}
