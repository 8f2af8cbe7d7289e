"""What a person does in the editor window: select a line, press a
button, move the pointer and wait until the toolkit has taken it, and
steps of these in turn."""

from .common import Failure
from .layout import BUTTON_SIZE, ITEM_PITCH, ITEM_TOP, LISTS, LOWER, PARK_SPOT, RAISE
from .pixels import button_has_focus, pointer_drawn


def item_point(list_index, visible_item):
    """A point on a visible item (0 = top line shown), left of any text."""
    lx, ly = LISTS[list_index]
    return lx + 6, ly + ITEM_TOP + ITEM_PITCH * visible_item + ITEM_PITCH // 2


def select_item(screen, window, list_index, item):
    """Selects an item the way a person does: a click on the top line,
    Home, then Down until it is reached (the list scrolls by itself)."""
    x, y = item_point(list_index, 0)
    screen.click(window, x, y)
    screen.point_at(window, x, y)
    names = ["Home"] + ["Down"] * item
    screen.keys(*names)


def press_button(screen, window, origin):
    bx, by = origin
    screen.click(window, bx + BUTTON_SIZE[0] // 2, by + BUTTON_SIZE[1] // 2)


def park_pointer(screen, window):
    """Moves the pointer to a spot of the window where nothing is checked
    (the toolkit draws its pointer into the window's pixels)."""
    screen.point_at(window, *PARK_SPOT)


def point_and_wait(screen, window, x, y, timeout=10, still=None):
    """Moves the pointer to (x, y) and waits until the toolkit draws it
    there: it has taken the motion. Just after its first frame the toolkit
    lets motions pass unseen (and a focus sent then is not shown), so the
    pointer comes again, from a pixel away, on every look until it is
    drawn. Gives False when still() turns false first."""
    seen = []

    def drawn():
        img = screen.grab_in(window, x - 1, y - 1, 6, 8)
        seen[:] = [[img.pixel(i, j) for i in range(6)] for j in (2, 6)]
        if pointer_drawn(img, 1, 1):
            return True
        screen.xdotool("mousemove", *screen.at(window, x + 1, y + 1))
        screen.point_at(window, x, y)
        return False
    return bool(screen.wait_for(drawn, timeout, still=still,
                                describe=lambda: "the toolkit's pointer at %d,%d (rows "
                                "there: %s)" % (x, y, seen)))


def do_steps(screen, window, steps, after_each=None):
    """What a person does in the window, step by step:
    ("select", list, item), ("raise", list), ("lower", list),
    ("drag", list, "+" or "-", x, y)   press a button, release at (x, y),
    ("click", x, y)                    a click on a point,
    ("wheel", x, y, "up" or "down", n) the wheel turned n notches over a point,
    ("hover", x, y)                    the pointer over a point,
    ("focused", list, "+" or "-")      check that the button shows the focus,
    ("keys", name...)                  key presses.
    after_each(), if given, runs after every step."""
    for step in steps:
        kind = step[0]
        if kind == "select":
            select_item(screen, window, step[1], step[2])
        elif kind == "raise":
            press_button(screen, window, RAISE[step[1]])
        elif kind == "lower":
            press_button(screen, window, LOWER[step[1]])
        elif kind == "drag":
            bx, by = RAISE[step[1]] if step[2] == "+" else LOWER[step[1]]
            screen.drag(window, bx + 15, by + 15, step[3], step[4])
        elif kind == "click":
            screen.click(window, step[1], step[2])
        elif kind == "wheel":
            screen.wheel(window, *step[1:])
        elif kind == "hover":      # focus follows the pointer
            point_and_wait(screen, window, step[1], step[2])
        elif kind == "focused":
            origin = RAISE[step[1]] if step[2] == "+" else LOWER[step[1]]
            try:
                screen.wait_for(lambda: button_has_focus(screen.grab_window(window), origin),
                                5, describe="the focus on a button")
            except Failure:
                raise Failure("the %s button of list %d does not show the focus"
                              % (step[2], step[1]))
        elif kind == "keys":
            screen.keys(*step[1:])
        else:
            raise ValueError(kind)
        if after_each:
            after_each()
