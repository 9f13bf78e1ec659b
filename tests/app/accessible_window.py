#!/usr/bin/python3
# What a screen reader hears from the real program's window, through the
# accessibility bus: the sorted heading's description and its change events,
# and the item that has the focus when a menu is opened by keyboard.
# Usage: accessible_window.py PID
# Keys go to the program's window with xdotool; each expectation is awaited,
# up to a bound, while the bus's events are taken in.
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

pid = int(sys.argv[1])
failures = 0
description_events = []
focus_events = []


def fail(what):
    global failures
    failures += 1
    print("FAIL " + what)


def ok(what):
    print("ok   " + what)


def pump(seconds=0.05):
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.iteration(False):
            pass
        time.sleep(0.01)


def within(seconds, condition):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pump()
        if condition():
            return True
    return False


def key(name):
    subprocess.run(["xdotool", "key", name], check=True)


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def find_all(node, predicate, found):
    if node is None:
        return found
    if predicate(node):
        found.append(node)
    for index in range(node.childCount):
        find_all(node.getChildAtIndex(index), predicate, found)
    return found


def in_panel(node):
    parent = node.parent
    return parent is not None and parent.getRole() == pyatspi.ROLE_PANEL


# The three headings above the input line (the table tells its own headers).
def headings():
    return find_all(application(), lambda node: node.getRole() ==
                    pyatspi.ROLE_TABLE_COLUMN_HEADER and in_panel(node), [])


def heading(name):
    for node in headings():
        if node.name == name:
            return node
    return None


def on_description(event):
    if event.source is not None and event.source.getRole() == pyatspi.ROLE_TABLE_COLUMN_HEADER:
        description_events.append((event.source.name, event.source.description))


def on_focus(event):
    if event.source is not None and event.detail1 == 1:
        focus_events.append(event.source)


pyatspi.Registry.registerEventListener(on_description,
                                       "object:property-change:accessible-description")
pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")

if not within(20, lambda: application() is not None and len(headings()) == 3):
    print("FAIL the program's headings are not on the accessibility bus")
    sys.exit(1)

PHONE = "Телефон"
NAME = "Фамилия или название организации"


def descriptions():
    return {node.name: node.description for node in headings()}


# Each step: the key, then what every heading says, and which description
# events the step sends (the heading and its new description).
steps = [
    ("Return", "a search", {PHONE: "", NAME: ""}, []),
    ("ctrl+1", "Ctrl+1", {PHONE: "по возрастанию", NAME: ""}, [(PHONE, "по возрастанию")]),
    ("ctrl+1", "Ctrl+1 again", {PHONE: "по убыванию", NAME: ""}, [(PHONE, "по убыванию")]),
    ("ctrl+2", "Ctrl+2", {PHONE: "", NAME: "по возрастанию"},
     [(PHONE, ""), (NAME, "по возрастанию")]),
    ("Return", "a new search", {PHONE: "", NAME: ""}, [(NAME, "")]),
]
for keys, what, expected, events in steps:
    del description_events[:]
    key(keys)
    heard = within(5, lambda: sorted(description_events) == sorted(events)
                   and all(descriptions().get(name) == text for name, text in expected.items()))
    # A step that sends no event: no late one either.
    pump(0.3)
    told = descriptions()
    if heard and sorted(description_events) == sorted(events):
        ok("%s: the headings say %r, and the events were %r" %
           (what, {n: told.get(n) for n in expected}, description_events))
    else:
        fail("%s: the headings say %r, the events were %r; expected %r and %r" %
             (what, {n: told.get(n) for n in expected}, description_events, expected, events))


# The row's menu by the Menu key and by Shift+F10, then the menu bar by F10:
# the first item says it has the focus. A popup menu is no child of the
# application on the bus: the focus event is where a screen reader meets it.
def told(node):
    return (node.getRoleName(), node.name, node.getState().contains(pyatspi.STATE_FOCUSED))


def focused_item():
    items = [told(node) for node in focus_events if node.getRole() == pyatspi.ROLE_MENU_ITEM]
    return items[-1] if items else None


key("Down")  # the first row
for keys, what, first in [
        ("Menu", "the row's menu by the Menu key", "Копировать строку"),
        ("shift+F10", "the row's menu by Shift+F10", "Копировать строку"),
        ("F10", "the menu bar by F10", "     Сброс     ")]:
    del focus_events[:]
    key(keys)
    if within(5, lambda: focused_item() == ("menu item", first, True)):
        ok("%s: the focus event tells %r, focused" % (what, first))
    else:
        fail("%s: the focus events told %r" % (what, [told(node) for node in focus_events]))
    key("Escape")
    within(5, lambda: any(node.getRole() == pyatspi.ROLE_TABLE for node in focus_events))

sys.exit(1 if failures else 0)
