#!/usr/bin/python3
# Reads the wizard as a screen reader does, through AT-SPI: run inside a
# private session bus (dbus-run-session) on an X display, it starts the
# wizard with Qt's accessibility on, walks it page by page with the keys
# (xdotool) and prints what the accessible tree says, a line each:
#
#   field PAGE<TAB>ROLE<TAB>NAME<TAB>DESCRIPTION<TAB>LABELLED-BY
#   radio PAGE<TAB>NAME<TAB>checked|unchecked<TAB>DESCRIPTION
#   status TEXT          (a text of the status dialog, as it was announced)
#   button DIALOG<TAB>NAME<TAB>KEY BINDING
#   error TEXT
#
# Usage: read_tree.py WIZARD LOG TITLE... (the intro's title, the three
# question pages', the method page's, the status dialog's and the cancel
# choices' titles, in that order). Ends the wizard before it ends itself.
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

wizard, log = sys.argv[1], sys.argv[2]
(intro_title, contact_title, interests_title, offers_title, method_title, status_title,
 cancel_title) = sys.argv[3:10]


def say(kind, *cells):
    print(kind, "\t".join(c.replace("\t", " ").replace("\n", " ") for c in cells), flush=True)


def pump(seconds):
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.02)


def keys(title, *names):
    found = subprocess.run(["xdotool", "search", "--name", "^" + title + "$"],
                           capture_output=True, text=True, timeout=15).stdout.split()
    if found:
        subprocess.run(["xdotool", "windowfocus", "--sync", found[-1]], timeout=15)
    subprocess.run(["xdotool", "key", "--delay", "100"] + list(names), timeout=30)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "Velko":
            return app
    return None


def window(title, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        app = application()
        if app is not None:
            for i in range(app.childCount):
                w = app.getChildAtIndex(i)
                if w is not None and w.name == title:
                    return w
        pump(0.2)
    say("error", "no window " + title)
    return None


def walk(node):
    if node is None:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i))


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def labelled_by(node):
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            target = relation.getTarget(0)
            if target is not None:
                return target.name
    return ""


def fields(page, title):
    for node in walk(page):
        role = node.getRole()
        if role in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_COMBO_BOX) and showing(node):
            say("field", title, node.getRoleName(), node.name, node.description or "",
                labelled_by(node))
        elif role == pyatspi.ROLE_RADIO_BUTTON and showing(node):
            checked = node.getState().contains(pyatspi.STATE_CHECKED)
            say("radio", title, node.name, "checked" if checked else "unchecked",
                node.description or "")


announced = []


def heard(event):
    try:
        # As a screen reader does: the label's role, name and states, each a
        # question the wizard answers when its UI thread does.
        source = event.source
        if source is not None and source.getRole() == pyatspi.ROLE_LABEL:
            name = source.name
            source.getState()
            announced.append(name)
    except Exception:  # the label may be gone already
        pass


env = dict(os.environ, QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
with open(log, "w") as out:
    program = subprocess.Popen([wizard], env=env, stdout=out, stderr=subprocess.STDOUT)
try:
    pyatspi.Registry.registerEventListener(heard, "object:property-change:accessible-name")
    if window(intro_title) is not None:
        # The intro's list: Toll Free Modem, two down from Internet.
        keys(intro_title, "Tab", "Down", "Down", "Return")
        for title in (contact_title, interests_title, offers_title):
            page = window(title)
            pump(0.5)
            fields(page, title)
            keys(title, "Return")
        page = window(method_title)
        pump(0.5)
        fields(page, method_title)
        keys(method_title, "Return")
        # The call: its texts are heard as the status dialog shows them.
        end = time.monotonic() + 40
        while time.monotonic() < end and "Receiving" not in " ".join(announced) and \
                "empfangen" not in " ".join(announced):
            pump(0.2)
        pump(2)
        for text in announced:
            say("status", text)
        window(method_title)
        pump(1)
        keys(method_title, "Escape")
        cancel = window(cancel_title)
        for node in walk(cancel):
            if node.getRole() == pyatspi.ROLE_PUSH_BUTTON:
                try:
                    action = node.queryAction()
                    binding = action.getKeyBinding(0) if action.nActions > 0 else ""
                except NotImplementedError:
                    binding = ""
                say("button", cancel_title, node.name, binding)
finally:
    program.terminate()
    try:
        program.wait(5)
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait()
