/* Keys for the end-to-end tests under a Wayland compositor that offers the
 * virtual keyboard protocol (sway): they reach whatever window has the
 * seat's keyboard focus, a native Wayland window as well as Xwayland's.
 *
 *   wl-keys [--delay MS] key NAME...   keys named as xdotool names them:
 *                                      "Return", "Escape", "ctrl+l", "a"
 *   wl-keys [--delay MS] type TEXT     the text's characters, one by one
 *   wl-keys serve                      lines on standard input, each
 *                                      "key MS NAME..." or "type MS TEXT"
 *                                      (MS for --delay), each
 *                                      answered on standard output with
 *                                      "ok" or "failed: REASON"
 *
 * serve keeps one keyboard for every line: sway delivers the keys of the
 * first virtual keyboard a client makes, but lost those of a second one made
 * after the first was taken away (a Return and an Escape went nowhere), so a
 * test session keeps one wl-keys serving for its whole length.
 *
 * The keyboard has a whole US layout (xkbcommon's defaults), so that every
 * key the test names has the code and meaning a real keyboard gives it.
 * Each key is pressed, the compositor is waited on until it has read the
 * press, then the key is released and waited on again, then MS
 * milliseconds (60) pass before the next: the toolkit keeps each key's
 * state, and keys closer together can merge. Exit status 0 when every key
 * was given, 1 (with the reason on standard error) otherwise. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

static struct wl_seat *seat;
static struct zwp_virtual_keyboard_manager_v1 *manager;

static void global_added(void *data, struct wl_registry *registry, uint32_t name,
                         const char *interface, uint32_t version)
{
    (void)data;
    (void)version;
    if (!strcmp(interface, wl_seat_interface.name) && !seat)
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (!strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name))
        manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface,
                                   1);
}

static void global_removed(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global_added, global_removed};

/* A key of the keymap: its code and whether Shift gives its symbol. */
struct key {
    xkb_keycode_t code;
    int shifted;
};

static struct xkb_keymap *keymap;

static int find_key(xkb_keysym_t sym, struct key *found)
{
    xkb_keycode_t lo = xkb_keymap_min_keycode(keymap), hi = xkb_keymap_max_keycode(keymap);
    for (int level = 0; level < 2; level++)
        for (xkb_keycode_t code = lo; code <= hi; code++) {
            const xkb_keysym_t *syms;
            int n = xkb_keymap_key_get_syms_by_level(keymap, code, 0, (xkb_level_index_t)level,
                                                     &syms);
            for (int i = 0; i < n; i++)
                if (syms[i] == sym) {
                    found->code = code;
                    found->shifted = level;
                    return 1;
                }
        }
    return 0;
}

static uint32_t mod_mask(const char *name)
{
    xkb_mod_index_t i = xkb_keymap_mod_get_index(keymap, name);
    return i == XKB_MOD_INVALID ? 0 : 1u << i;
}

static struct wl_display *display;
static struct zwp_virtual_keyboard_v1 *keyboard;
static int delay_ms = 60;

static uint32_t now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

static int synced(void)
{
    if (wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "wl-keys: the compositor closed the connection\n");
        return 0;
    }
    return 1;
}

/* Presses and releases the key with the modifiers mods held. */
static int press(struct key k, uint32_t mods)
{
    if (k.shifted) mods |= mod_mask(XKB_MOD_NAME_SHIFT);
    uint32_t evdev = k.code - 8;   /* xkb codes are evdev codes plus 8 */
    zwp_virtual_keyboard_v1_modifiers(keyboard, mods, 0, 0, 0);
    zwp_virtual_keyboard_v1_key(keyboard, now_ms(), evdev, WL_KEYBOARD_KEY_STATE_PRESSED);
    if (!synced()) return 0;
    zwp_virtual_keyboard_v1_key(keyboard, now_ms(), evdev, WL_KEYBOARD_KEY_STATE_RELEASED);
    zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
    if (!synced()) return 0;
    usleep((useconds_t)delay_ms * 1000);
    return 1;
}

/* One key named as xdotool names it: modifiers joined by "+", then the
 * key's keysym name (or a character). */
static int press_named(const char *combo)
{
    char *copy = strdup(combo), *save = NULL, *last = NULL;
    uint32_t mods = 0;
    for (char *part = strtok_r(copy, "+", &save); part; part = strtok_r(NULL, "+", &save)) {
        if (last) {
            if (!strcasecmp(last, "ctrl") || !strcasecmp(last, "control"))
                mods |= mod_mask(XKB_MOD_NAME_CTRL);
            else if (!strcasecmp(last, "shift"))
                mods |= mod_mask(XKB_MOD_NAME_SHIFT);
            else if (!strcasecmp(last, "alt"))
                mods |= mod_mask(XKB_MOD_NAME_ALT);
            else if (!strcasecmp(last, "super"))
                mods |= mod_mask(XKB_MOD_NAME_LOGO);
            else {
                fprintf(stderr, "wl-keys: no modifier named \"%s\" in \"%s\"\n", last, combo);
                free(copy);
                return 0;
            }
        }
        last = part;
    }
    xkb_keysym_t sym = last ? xkb_keysym_from_name(last, XKB_KEYSYM_NO_FLAGS) : XKB_KEY_NoSymbol;
    struct key k;
    int ok = sym != XKB_KEY_NoSymbol && find_key(sym, &k);
    if (!ok)
        fprintf(stderr, "wl-keys: no key \"%s\" on the keyboard\n", combo);
    free(copy);
    return ok && press(k, mods);
}

/* The text's characters (UTF-8; those of the US layout only). */
static int type_text(const char *text)
{
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        struct key k;
        if (*p >= 0x80 || !find_key(xkb_utf32_to_keysym(*p), &k)) {
            fprintf(stderr, "wl-keys: no key types \"%c\" (byte %u of the text)\n", *p,
                    (unsigned)(p - (const unsigned char *)text));
            return 0;
        }
        if (!press(k, 0)) return 0;
    }
    return 1;
}

/* Hands the keymap to the compositor through a memory file. */
static int give_keymap(void)
{
    char *text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    size_t size = strlen(text) + 1;
    int fd = memfd_create("wl-keys-keymap", MFD_CLOEXEC);
    int ok = fd >= 0 && write(fd, text, size) == (ssize_t)size;
    if (ok) zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                           (uint32_t)size);
    if (fd >= 0) close(fd);
    free(text);
    if (!ok) fprintf(stderr, "wl-keys: cannot hand the keymap over\n");
    return ok && synced();
}

static int usage(void)
{
    fputs("usage: wl-keys [--delay MS] key NAME... | type TEXT | serve\n", stderr);
    return 2;
}

/* One line of serve: "key MS NAME..." (names apart by spaces) or
 * "type MS TEXT", MS the milliseconds after each key. */
static int serve_line(char *line)
{
    line[strcspn(line, "\n")] = '\0';
    int typing = !strncmp(line, "type ", 5), n = 0;
    if ((!typing && strncmp(line, "key ", 4)) ||
        sscanf(line + (typing ? 5 : 4), "%d %n", &delay_ms, &n) != 1 || n == 0) {
        fprintf(stderr, "wl-keys: a line must be \"key MS NAME...\" or \"type MS TEXT\"\n");
        return 0;
    }
    char *rest = line + (typing ? 5 : 4) + n;
    if (typing) return type_text(rest);
    char *save = NULL;
    for (char *name = strtok_r(rest, " ", &save); name; name = strtok_r(NULL, " ", &save))
        if (!press_named(name)) return 0;
    return 1;
}

static int serve(void)
{
    char line[4096];
    while (fgets(line, sizeof line, stdin)) {
        int ok = serve_line(line);
        fputs(ok ? "ok\n" : "failed: see wl-keys' standard error\n", stdout);
        fflush(stdout);
        if (wl_display_get_error(display)) return 0;
    }
    return 1;
}

int main(int argc, char **argv)
{
    int i = 1;
    if (i + 1 < argc && !strcmp(argv[i], "--delay")) {
        delay_ms = atoi(argv[i + 1]);
        i += 2;
    }
    if (i >= argc || (strcmp(argv[i], "key") && strcmp(argv[i], "type") &&
                      strcmp(argv[i], "serve")))
        return usage();
    int typing = !strcmp(argv[i], "type"), serving = !strcmp(argv[i], "serve");
    if ((typing && argc != i + 2) || (serving && argc != i + 1)) return usage();

    display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "wl-keys: cannot reach the Wayland display \"%s\"\n",
                getenv("WAYLAND_DISPLAY") ? getenv("WAYLAND_DISPLAY") : "");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!seat || !manager) {
        fprintf(stderr, "wl-keys: the compositor offers no %s\n",
                seat ? "virtual keyboard" : "seat");
        return 1;
    }
    struct xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    struct xkb_rule_names us = {NULL, NULL, "us", NULL, NULL};
    keymap = context ? xkb_keymap_new_from_names(context, &us, XKB_KEYMAP_COMPILE_NO_FLAGS)
                     : NULL;
    if (!keymap) {
        fprintf(stderr, "wl-keys: xkbcommon made no US keymap\n");
        return 1;
    }
    keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
    int ok = give_keymap();
    if (ok && serving)
        ok = serve();
    else if (ok && typing)
        ok = type_text(argv[i + 1]);
    for (int k = i + 1; ok && !typing && !serving && k < argc; k++)
        ok = press_named(argv[k]);
    zwp_virtual_keyboard_v1_destroy(keyboard);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return ok ? 0 : 1;
}
