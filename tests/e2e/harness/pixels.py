"""Pixels: the colours the screen shows for the editor's 16-bit ones, the
points of the window and their colours, the first frame, the toolkit's
pointer and a button's focus frame."""

from .layout import ITEM_PITCH, ITEM_TOP, LIST_SIZE, LISTS, VISIBLE_ITEMS
from .xserver import window_names


# Window-relative points of the editor and the colour a person sees there.
PIXELS = [
    ("window background", (345, 5), (30, 30, 30)),
    ("window background below the panel", (170, 325), (30, 30, 30)),
    ("panel", (300, 300), (130, 130, 130)),
    ("panel between lists", (100, 155), (130, 130, 130)),
    ("panel frame, left", (10, 150), (230, 230, 230)),
    ("panel frame, right", (329, 150), (230, 230, 230)),
    ("panel frame, top", (150, 10), (230, 230, 230)),
    ("panel frame, bottom", (150, 319), (230, 230, 230)),
    ("outside the frame", (9, 150), (30, 30, 30)),
    ("first list face, under the last line", (30, 147), (230, 230, 230)),
    ("third list face, left margin", (21, 300), (230, 230, 230)),
    ("first list border, left", (20, 120), (0, 0, 0)),
    ("first list border, top", (100, 80), (0, 0, 0)),
    ("second list border, bottom", (100, 229), (0, 0, 0)),
    ("first + face", (236, 106), (230, 230, 230)),
    ("third - face", (276, 264), (230, 230, 230)),
    ("first + border, left", (230, 115), (0, 0, 0)),
    ("second - border, top", (285, 180), (0, 0, 0)),
]
# The first frame: background, panel and a list border, each looked at in
# two spots at least 90 pixels apart. The toolkit draws its pointer (about
# 11 x 19 pixels) into the window, wherever the pointer rests: it can hide one
# spot of a pair, never both, so a part counts as drawn when either of its
# spots shows its colour.
FIRST_FRAME = [
    ("background", ((345, 5), (5, 5)), (30, 30, 30)),
    ("panel", ((300, 300), (100, 155)), (130, 130, 130)),
    ("list border", ((20, 100), (20, 200)), (0, 0, 0)),
]


# The editor draws at 16 bits per pixel (5-6-5); the toolkit widens each
# pixel for the 24-bit screen. Measured with every 8-bit level of each
# channel: red and blue become (q << 3) | (q >> 2) of their 5-bit value q;
# green's 6-bit value q becomes GREEN_LOW[q & 7] + GREEN_HIGH[q >> 3] (the
# two halves of the 16-bit pixel are widened separately and added).
GREEN_LOW = (0, 4, 8, 12, 16, 20, 24, 29)
GREEN_HIGH = (0, 32, 64, 97, 129, 162, 194, 226)


def shown_colour(r, g, b):
    """The 24-bit pixel a person's screen shows for makecol(r, g, b)."""
    def five(v):
        q = v >> 3
        return (q << 3) | (q >> 2)
    q = g >> 2
    return (five(r), GREEN_LOW[q & 7] + GREEN_HIGH[q >> 3], five(b))


def button_has_focus(image, origin):
    """A focused button has a dotted frame one pixel inside its border; it
    starts with a black dot at (1, 1) and every second pixel along."""
    bx, by = origin
    black = shown_colour(0, 0, 0)
    face = shown_colour(230, 230, 230)
    return (image.pixel(bx + 1, by + 1) == black and image.pixel(bx + 2, by + 1) == face
            and image.pixel(bx + 3, by + 1) == black and image.pixel(bx + 1, by + 3) == black)


def first_frame_shown(image):
    """Whether the image shows the first frame; and what it shows at each
    spot looked at."""
    shown = {}
    drawn = True
    for _what, spots, rgb in FIRST_FRAME:
        want = shown_colour(*rgb)
        got = [image.pixel(*p) for p in spots]
        shown.update(zip(spots, got))
        drawn = drawn and want in got
    return drawn, shown


def wait_drawn(screen, window, timeout=20, run=None, boxes=(), seen=None):
    """Waits for the first frame (background, panel and a list border),
    wherever the pointer rests. Gives False when, first, a box with one of
    the titles in boxes shows (a failed load shows its box over the window)
    or the run ends."""
    seen_px = {}

    def drawn():
        if boxes and window_names(screen, seen) & set(boxes):
            return "box"
        done, shown = first_frame_shown(screen.grab_window(window))
        seen_px.update(shown)
        return done
    got = screen.wait_for(drawn, timeout, still=run.running if run else None,
                          describe=lambda: "the first frame (saw %s)" % seen_px)
    return got is True


def pointer_drawn(image, x, y):
    """Whether the toolkit's pointer, which it draws into the window, shows
    with its tip at window point (x, y): the arrow's black edge left of a
    white body."""
    black, white = (0, 0, 0), (255, 255, 255)
    try:
        return (image.pixel(x - 1, y + 1) == black and image.pixel(x - 1, y + 5) == black
                and image.pixel(x, y + 1) == white and image.pixel(x + 1, y + 3) == white
                and image.pixel(x + 3, y + 5) == white)
    except IndexError:
        return False


def blank_lines(image):
    """The lines of the lists that show no text: every row has a label and
    a value, drawn in black, so a line with no black pixel is one whose text
    the list did not get (the selected line, drawn inverted, is black
    behind its text)."""
    black = shown_colour(0, 0, 0)
    blank = []
    for n, (lx, ly) in enumerate(LISTS):
        for line in range(VISIBLE_ITEMS):
            top = ly + ITEM_TOP + ITEM_PITCH * line
            band = [image.pixel(x, y) for y in range(top, top + ITEM_PITCH)
                    for x in range(lx + 2, lx + LIST_SIZE[0] - 14)]
            if black not in band:
                blank.append((n + 1, line + 1))
    return blank


def window_pixel_problems(image):
    """The PIXELS that the image shows in another colour, and the lines of
    the lists that show no text."""
    wrong = []
    for what, (x, y), rgb in PIXELS:
        want = shown_colour(*rgb)
        got = image.pixel(x, y)
        if got != want:
            wrong.append("%s at %d,%d: %s, expected %s (from %s)" % (what, x, y, got, want,
                                                                      rgb))
    blank = blank_lines(image)
    if blank:
        wrong.append("list lines with no text (list, line): %s" % blank)
    return wrong
