// A pointer for a Wayland session test: a virtual pointer device in a wlroots compositor, driven
// by commands on standard input, one a line:
//   move X Y     puts the pointer at (X, Y) of the output layout
//   press N      presses button N (272 left, 273 right, as linux/input-event-codes.h numbers)
//   release N    releases it
// It answers each command with "ok" once the compositor has handled it, and ends at the end of
// its input. Output layout size comes first on the command line.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

struct globals {
  struct wl_seat* seat;
  struct zwlr_virtual_pointer_manager_v1* manager;
};

static void global_added(void* data, struct wl_registry* registry, uint32_t name,
                         const char* interface, uint32_t version) {
  (void)version;
  struct globals* globals = data;
  if (strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == NULL) {
    globals->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  } else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    globals->manager =
        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  }
}

static void global_removed(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {global_added, global_removed};

static uint32_t now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: virtual_pointer <layout width> <layout height>\n");
    return 2;
  }
  const uint32_t width = (uint32_t)strtoul(argv[1], NULL, 10);
  const uint32_t height = (uint32_t)strtoul(argv[2], NULL, 10);
  struct wl_display* display = wl_display_connect(NULL);
  if (display == NULL) {
    fprintf(stderr, "virtual_pointer: no Wayland display\n");
    return 1;
  }
  struct globals globals = {NULL, NULL};
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, &globals);
  wl_display_roundtrip(display);
  if (globals.manager == NULL) {
    fprintf(stderr, "virtual_pointer: the compositor offers no virtual pointers\n");
    return 1;
  }
  struct zwlr_virtual_pointer_v1* pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.manager, globals.seat);
  wl_display_roundtrip(display);
  printf("ok\n");
  fflush(stdout);

  char line[128];
  int status = 0;
  while (fgets(line, sizeof line, stdin) != NULL) {
    unsigned a = 0;
    unsigned b = 0;
    if (sscanf(line, "move %u %u", &a, &b) == 2 && a <= width && b <= height) {
      zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), a, b, width, height);
    } else if (sscanf(line, "press %u", &a) == 1) {
      zwlr_virtual_pointer_v1_button(pointer, now_ms(), a, WL_POINTER_BUTTON_STATE_PRESSED);
    } else if (sscanf(line, "release %u", &a) == 1) {
      zwlr_virtual_pointer_v1_button(pointer, now_ms(), a, WL_POINTER_BUTTON_STATE_RELEASED);
    } else {
      fprintf(stderr, "virtual_pointer: cannot do %s", line);
      status = 1;
      break;
    }
    zwlr_virtual_pointer_v1_frame(pointer);
    if (wl_display_roundtrip(display) < 0) {
      fprintf(stderr, "virtual_pointer: the compositor went away\n");
      status = 1;
      break;
    }
    printf("ok\n");
    fflush(stdout);
  }
  zwlr_virtual_pointer_v1_destroy(pointer);
  zwlr_virtual_pointer_manager_v1_destroy(globals.manager);
  if (globals.seat != NULL) wl_seat_destroy(globals.seat);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return status;
}
