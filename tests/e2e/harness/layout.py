"""The editor's window as a person sees it (titles, lists, buttons, where
to point) and the save's layout as the tests need it."""

# The editor window and its dialog, in window coordinates.
EDITOR_TITLE = "VORN - ZKT"
EDITOR_SIZE = (360, 330)
CHOOSER_TITLE = "Open"
LOAD_FAILED = "Load of file failed."
NOT_SAVED = "Changes not saved"
BOXES = (LOAD_FAILED, NOT_SAVED)
LISTS = [(20, 80), (20, 160), (20, 240)]        # top-left of each list, 200x70
LIST_SIZE = (200, 70)
RAISE = [(230, 100), (230, 180), (230, 240)]     # "+" of each list, 30x30
LOWER = [(270, 100), (270, 180), (270, 240)]     # "-" of each list
BUTTON_SIZE = (30, 30)
PANEL_SPOT = (300, 300)   # on the panel, no object there
PARK_SPOT = (345, 320)    # outside the panel, away from every pixel checked
ITEM_TOP = 2          # first item's top, below the list's top edge
ITEM_PITCH = 8        # one line of the default font
VISIBLE_ITEMS = 8     # (70 - 2 * ITEM_TOP) // ITEM_PITCH
LIST_LENGTHS = [19, 32, 13]
FIRST_ROW = [0, 19, 51]

# Row -> stat entry, as the lists show them.
ROW_ENTRY = [0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 15, 16, 17, 18, 20, 21, 22,
             40, 41, 42, 43, 44, 45, 46, 47, 50, 51, 52, 53, 54, 55, 56, 57, 60, 61,
             62, 63, 64, 65, 66, 67, 70, 71, 72, 73, 74, 75, 76, 77,
             80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92]

# The save's fields: the name's 14 bytes, the level's byte, the stat block,
# Xp's two bytes and the Xp Points' byte.
NAME_OFFSET = 26224
LEVEL_OFFSET = 27346
STAT_BLOCK_OFFSET = 27390
STAT_BLOCK_SIZE = 186
XP_OFFSET = 27830
POINTS_OFFSET = 27834
SAVE_MIN_SIZE = 27835


def entry_of(list_index, item):
    return ROW_ENTRY[FIRST_ROW[list_index] + item]


def entry_offset(entry):
    return STAT_BLOCK_OFFSET + 2 * entry


# One select-and-step: the second list's item 8, stat entry 50 (DAZE).
DAZE = ("select", 1, 8)
