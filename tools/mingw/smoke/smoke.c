/* Smallest program that exercises what the editor needs from the toolkit on
 * Windows: a window, keyboard, mouse and timer. It clears the window to a known
 * grey, waits for Escape and exits with status 7, so that a script can tell a
 * clean run from a crash or an early failure (each of which has its own
 * status below). */
#include <allegro.h>
#include <stdio.h>

enum {
   EXIT_OK = 7,
   EXIT_INIT = 2,
   EXIT_GFX = 3,
   EXIT_KEYBOARD = 4,
   EXIT_MOUSE = 5,
   EXIT_TIMER = 6
};

static int fail(int status, const char *what)
{
   fprintf(stderr, "smoke: %s failed: %s\n", what, allegro_error);
   fflush(stderr);
   return status;
}

int main(void)
{
   if (allegro_init() != 0)
      return fail(EXIT_INIT, "allegro_init");

   set_window_title("zkt smoke");
   set_color_depth(16);
   if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 360, 330, 0, 0) != 0)
      return fail(EXIT_GFX, "set_gfx_mode");
   if (install_keyboard() != 0)
      return fail(EXIT_KEYBOARD, "install_keyboard");
   if (install_mouse() < 0)
      return fail(EXIT_MOUSE, "install_mouse");
   if (install_timer() != 0)
      return fail(EXIT_TIMER, "install_timer");

   clear_to_color(screen, makecol(30, 30, 30));
   printf("smoke: ready\n");
   fflush(stdout);

   for (;;) {
      int k = readkey();
      if ((k >> 8) == KEY_ESC)
         break;
   }

   printf("smoke: escape\n");
   fflush(stdout);
   return EXIT_OK;
}
END_OF_MAIN()
